// A problem report as the person wrote it, and the JSON document that goes to the report service.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "core/outcome.hpp"

namespace korvi_server {

struct ProblemReport {
    std::string what;     // what happened, in the person's words; required
    std::string contact;  // how to reach them; optional
    std::string log;      // the log lines they chose to send; optional
};

// What is known about this installation when a report is made.
struct ReportContext {
    std::string version;  // the application's version
    std::string os;       // the operating system's name, e.g. "Debian GNU/Linux 12 (bookworm)"
    std::chrono::system_clock::time_point time;

    // This program's version, the os-release name of the system it runs on, now.
    static ReportContext current();
};

// The report in the body of POST /api/report: `what` is required and must not be blank,
// `contact` and `log` are optional; each a string. Refused with 400 bad-request.
Outcome<ProblemReport> parse_problem_report(const nlohmann::json& body);

// The document sent to the report service:
//   {"what", "contact"?, "log"?, "app": "korvi-desktop", "version", "os", "time"}
// with `time` in UTC, ISO 8601, to the second ("2026-01-31T09:05:07Z"). Empty optional fields are
// left out.
nlohmann::json report_document(const ProblemReport& report, const ReportContext& context);

}  // namespace korvi_server
