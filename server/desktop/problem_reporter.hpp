// Sends problem reports to the report service, and keeps those that cannot be sent in the outbox
// until a later flush gets them through. Reports are sent only when a person sends one (send) or
// when the server flushes what people sent earlier (flush_outbox): never on its own.
//
// Runs on the main context of the thread that made it; every callback comes from there, never
// before the call that asked for it has returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/outcome.hpp"
#include "desktop/problem_report.hpp"

namespace korvi_server {

struct ReportDelivery {
    std::string endpoint;          // FEEDBACK_ENDPOINT: an http or https address
    std::filesystem::path outbox;  // <data folder>/outbox
    std::chrono::milliseconds timeout = std::chrono::seconds(10);  // for each report
};

struct ReportResult {
    bool sent = false;   // else queued in the outbox
    std::string reason;  // why it was queued
};

struct FlushResult {
    std::size_t sent = 0;  // sent and removed from the outbox
    std::size_t kept = 0;  // still waiting
    std::string reason;    // why the flush stopped early, when it did
};

struct ReporterState;

class ProblemReporter {
  public:
    explicit ProblemReporter(ReportDelivery delivery);
    ~ProblemReporter();
    ProblemReporter(const ProblemReporter&) = delete;
    ProblemReporter& operator=(const ProblemReporter&) = delete;

    using SendDone = std::function<void(Outcome<ReportResult>)>;
    using FlushDone = std::function<void(FlushResult)>;

    // Posts the report's document; when that fails (no answer, an answer other than 2xx, a bad
    // address) keeps it in the outbox and answers "queued" with the reason. A failure only when
    // it could be neither sent nor kept. A sending still under way when the reporter goes is
    // finished (and kept when it fails), but not answered.
    void send(const ProblemReport& report, const ReportContext& context, SendDone done);

    // Sends the kept reports one by one, oldest first, removing each once the service answered
    // 2xx; stops at the first that fails. Only one flush runs at a time among all servers of this
    // user: a flush that finds another under way sends nothing and says so.
    void flush_outbox(FlushDone done = {});

  private:
    std::shared_ptr<ReporterState> state_;
};

// The answer of POST /api/report: {"status": "sent"} or {"status": "queued", "reason"}.
nlohmann::json report_answer(const ReportResult& result);

}  // namespace korvi_server
