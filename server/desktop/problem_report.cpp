/*
 * Checks the body of a problem report and turns it, with facts about this installation, into the
 * document for the report service. parse_problem_report reads the three text fields from a JSON
 * object and refuses a report whose what is blank. report_document then adds the app name, the
 * version fixed at build time, the os-release name from GLib and the time as UTC text.
 */
#include "desktop/problem_report.hpp"

#include <glib.h>

#include <ctime>
#include <memory>

#ifndef KORVI_VERSION
#error "KORVI_VERSION must be defined by the build"
#endif

namespace korvi_server {

namespace {

// gmtime_r fills a local std::tm, so no static buffer is shared between calls; the 20 characters
// of the result fit the 32-byte buffer.
std::string utc_text(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Tries the pretty name first and then the plain name, and falls back to Linux when both are
// missing or empty; the unique_ptr frees each string GLib returns.
std::string os_name() {
    // GLib reads /etc/os-release (or /usr/lib/os-release) and undoes its quoting.
    for (const char* key : {G_OS_INFO_KEY_PRETTY_NAME, G_OS_INFO_KEY_NAME}) {
        std::unique_ptr<gchar, decltype(&g_free)> value(g_get_os_info(key), g_free);
        if (value && *value.get() != '\0') return value.get();
    }
    return "Linux";
}

// Also true for an empty string, since find_first_not_of then finds nothing.
bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

ReportContext ReportContext::current() {
    return {KORVI_VERSION, os_name(), std::chrono::system_clock::now()};
}

Outcome<ProblemReport> parse_problem_report(const nlohmann::json& body) {
    if (!body.is_object()) {
        return failure(Fault::BadRequest, "bad-request", "A report is a JSON object.");
    }
    ProblemReport report;
    // Each entry pairs a key with the report member it fills, so the three keys go through one
    // check.
    struct Field {
        const char* name;
        std::string* into;
    };
    for (Field field : {Field{"what", &report.what}, Field{"contact", &report.contact},
                        Field{"log", &report.log}}) {
        auto found = body.find(field.name);
        // A missing key and an explicit null both leave the member empty; any other value that is
        // not a string is refused.
        if (found == body.end() || found->is_null()) continue;
        if (!found->is_string()) {
            return failure(Fault::BadRequest, "bad-request",
                           std::string("The report's \"") + field.name + "\" must be text.");
        }
        *field.into = found->get<std::string>();
    }
    // Checked after the loop, so a what made only of spaces or newlines fails just like a missing
    // one.
    if (blank(report.what)) {
        return failure(Fault::BadRequest, "bad-request",
                       "Please say what happened before sending the report.");
    }
    return report;
}

nlohmann::json report_document(const ProblemReport& report, const ReportContext& context) {
    nlohmann::json document = {{"what", report.what}};
    // contact is dropped when blank but log only when empty, so a log of only whitespace is still
    // sent.
    if (!blank(report.contact)) document["contact"] = report.contact;
    if (!report.log.empty()) document["log"] = report.log;
    document["app"] = "korvi-desktop";
    document["version"] = context.version;
    document["os"] = context.os;
    document["time"] = utc_text(context.time);
    return document;
}

}  // namespace korvi_server
