/*
 * Converts millisecond times to fixed-width UTC stamps and back, and makes random hexadecimal
 * digits. Formatting goes through gmtime_r fields. Parsing reads the digits into a struct tm,
 * converts it with timegm and accepts only a stamp that formats back to the same text, so each
 * time has exactly one valid stamp. random_hex reads bytes from getrandom and falls back to a
 * per-thread generator.
 */
#include "store/time_stamp.hpp"

#include <sys/random.h>
#include <time.h>

#include <chrono>
#include <random>

#include <fmt/format.h>

namespace korvi_server {

namespace {

struct tm utc_fields(std::int64_t ms) {
    // Floor division, so that times before the epoch still format.
    std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    time_t t = static_cast<time_t>(seconds);
    struct tm fields {};
    gmtime_r(&t, &fields);
    return fields;
}

std::string date_time(const struct tm& f) {
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                       f.tm_hour, f.tm_min, f.tm_sec);
}

bool digits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

int number(std::string_view text) {
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

}  // namespace

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string utc_stamp_seconds(std::int64_t ms) {
    return date_time(utc_fields(ms)) + "Z";
}

std::string utc_stamp_millis(std::int64_t ms) {
    // The same floor for the millisecond part: -1 gives 999, which matches the second chosen by
    // utc_fields.
    std::int64_t millis = ((ms % 1000) + 1000) % 1000;
    return fmt::format("{}{:03}Z", date_time(utc_fields(ms)), millis);
}

std::optional<std::int64_t> parse_utc_stamp(std::string_view stamp) {
    // 16 characters is the seconds form and 19 the millisecond form, both ending in 'Z'.
    bool with_millis = stamp.size() == 19;
    if (stamp.size() != 16 && !with_millis) return std::nullopt;
    if (stamp[8] != 'T' || stamp.back() != 'Z') return std::nullopt;
    std::string_view date = stamp.substr(0, 8);
    // The time runs from after 'T' up to before 'Z': 6 digits, or 9 with milliseconds.
    std::string_view time = stamp.substr(9, stamp.size() - 10);
    if (!digits(date) || !digits(time)) return std::nullopt;
    struct tm f {};
    f.tm_year = number(date.substr(0, 4)) - 1900;
    f.tm_mon = number(date.substr(4, 2)) - 1;
    f.tm_mday = number(date.substr(6, 2));
    f.tm_hour = number(time.substr(0, 2));
    f.tm_min = number(time.substr(2, 2));
    f.tm_sec = number(time.substr(4, 2));
    // This only rejects field values that are out of range. A month "00", a day 31 in a short
    // month or second 60 passes here, but timegm normalizes it and the round trip below fails.
    if (f.tm_mon > 11 || f.tm_mday < 1 || f.tm_mday > 31 || f.tm_hour > 23 || f.tm_min > 59 ||
        f.tm_sec > 60) {
        return std::nullopt;
    }
    std::int64_t ms = static_cast<std::int64_t>(timegm(&f)) * 1000;
    if (with_millis) ms += number(time.substr(6, 3));
    // timegm rolls 31 February over into March: only a stamp that formats back to itself counts.
    std::string again = with_millis ? utc_stamp_millis(ms) : utc_stamp_seconds(ms);
    if (again != stamp) return std::nullopt;
    return ms;
}

std::string random_hex(std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Each byte gives two digits, so an odd n rounds up and the final resize drops the extra
    // digit. Example: n = 6 needs 3 bytes.
    std::string bytes((n + 1) / 2, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t r = getrandom(bytes.data() + got, bytes.size() - got, 0);
        // An error or a zero read ends the loop. The fallback then overwrites every byte,
        // including any that were already read.
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (got < bytes.size()) {
        // getrandom cannot fail on this kernel in practice; a weaker source still gives unique
        // names.
        static thread_local std::mt19937_64 fallback{std::random_device{}()};
        for (char& b : bytes) b = static_cast<char>(fallback());
    }
    std::string out;
    for (unsigned char b : bytes) {
        // The high nibble comes first, then the low one.
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    out.resize(n);
    return out;
}

}  // namespace korvi_server
