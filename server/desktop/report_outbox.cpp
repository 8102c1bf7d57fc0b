/*
 * Keeps unsent reports as separate JSON files in one folder. keep writes each document atomically
 * under a name built from the UTC time and a random number; waiting lists the finished ones in
 * name order, which is time order; remove and set_aside take a file out of that listing once it
 * was sent or found damaged. The object holds only the folder path, so its calls need no
 * particular order.
 */
#include "desktop/report_outbox.hpp"

#include <glib.h>

#include <fmt/format.h>
#include <algorithm>
#include <ctime>

#include "desktop/small_files.hpp"

namespace korvi_server {

namespace {

// <UTC time to the microsecond>-<random>.json: ordered by time, unique without looking.
std::string report_file_name() {
    // g_get_real_time counts microseconds since the epoch: 1234567 gives 1 second, printed by
    // strftime, and a fraction of 234567, printed as ".234567Z" by the format below.
    gint64 micros = g_get_real_time();
    std::time_t seconds = static_cast<std::time_t>(micros / G_USEC_PER_SEC);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &parts);
    return fmt::format("{}.{:06}Z-{:08x}.json", stamp, micros % G_USEC_PER_SEC, g_random_int());
}

}  // namespace

ReportOutbox::ReportOutbox(std::filesystem::path folder) : folder_(std::move(folder)) {}

Outcome<std::filesystem::path> ReportOutbox::keep(std::string_view document) const {
    std::filesystem::path file = folder_ / report_file_name();
    if (auto written = write_file_atomically(file, document); !written) return written.failure();
    return file;
}

Outcome<std::vector<std::filesystem::path>> ReportOutbox::waiting() const {
    std::vector<std::filesystem::path> reports;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder_, error);
    if (error == std::errc::no_such_file_or_directory) return reports;
    if (error) return file_failure(error.value(), "Could not list the report outbox", folder_);
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Hidden names are the temporary files of write_file_atomically, and a set-aside file ends
        // in ".broken", so neither is listed.
        if (name.starts_with(".") || !name.ends_with(".json")) continue;
        std::error_code type_error;
        if (!entry.is_regular_file(type_error)) continue;
        reports.push_back(entry.path());
    }
    // Every name starts with a fixed-width timestamp, so the lexical order of full paths is time
    // order. Two names from the same microsecond are ordered by their random part.
    std::sort(reports.begin(), reports.end());
    return reports;
}

Status ReportOutbox::remove(const std::filesystem::path& report) const {
    std::error_code error;
    std::filesystem::remove(report, error);
    if (error) return file_failure(error.value(), "Could not remove the sent report", report);
    return done();
}

Status ReportOutbox::set_aside(const std::filesystem::path& report) const {
    std::filesystem::path aside = report;
    aside += ".broken";
    std::error_code error;
    std::filesystem::rename(report, aside, error);
    if (error) return file_failure(error.value(), "Could not set aside", report);
    return done();
}

}  // namespace korvi_server
