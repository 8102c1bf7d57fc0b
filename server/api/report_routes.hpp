// The routes of problem reports: the shell's log excerpt, and sending a report.
#pragma once

#include <cstddef>

#include "api/api_routes.hpp"

namespace korvi_server {

// A report's words and log excerpt fit well within this.
inline constexpr std::size_t kReportBodyLimit = 1024 * 1024;

void add_report_routes(HttpServer& server, ApiContext& context);

}  // namespace korvi_server
