/*
 * Exercises ProblemReporter against a local ReportService. send posts a report document as JSON to
 * the configured endpoint. When it cannot deliver, it writes the document as a .json file into the
 * outbox folder and answers queued with a reason. flush_outbox later resends queued files in the
 * order they were made and removes each one only once it has been accepted. Both calls answer
 * through a callback that must not run before the call returns, so the fixture waits with
 * spin_until. The tests cover endpoints that are unreachable, refusing, slow or unusable, a data
 * folder that cannot be written, damaged outbox files, two reporters sharing one outbox and a
 * reporter destroyed during a send.
 */
#include "desktop/problem_reporter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "report_service.hpp"
#include "test_support.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;
using korvi::testing::ScratchDir;
using korvi::testing::slurp;
using korvi_server::testing::ReportService;
using korvi_server::testing::spin_until;
using namespace std::chrono_literals;

// A fixed context lets the tests rebuild the exact expected document with report_document.
const ReportContext kContext{"0.1.0", "Test OS", std::chrono::system_clock::from_time_t(0)};

class ProblemReporterTest : public ::testing::Test {
  protected:
    // Sends and waits for the answer.
    Outcome<ReportResult> send(ProblemReporter& reporter, const std::string& what) {
        // Stays empty until the callback runs, which is how the helper tells an answer has come.
        std::optional<Outcome<ReportResult>> result;
        reporter.send({what, "ann@example.org", "log line\n"}, kContext,
                      [&](Outcome<ReportResult> r) { result.emplace(std::move(r)); });
        // An answer already present here would mean the callback ran inside send() instead of
        // later.
        EXPECT_FALSE(result) << "answered before send() returned";
        EXPECT_TRUE(spin_until([&] { return result.has_value(); }));
        return std::move(*result);
    }

    FlushResult flush(ProblemReporter& reporter) {
        std::optional<FlushResult> result;
        reporter.flush_outbox([&](FlushResult r) { result = r; });
        EXPECT_FALSE(result) << "answered before flush_outbox() returned";
        EXPECT_TRUE(spin_until([&] { return result.has_value(); }));
        return *result;
    }

    // Lists only .json files, sorted by name; the error_code overload gives an empty list instead
    // of throwing while the outbox folder does not exist yet.
    std::vector<fs::path> kept() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(outbox, error)) {
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // Every reporter built here shares the fixture's outbox; the time-out defaults to 10 s.
    ReportDelivery delivery(const std::string& endpoint,
                            std::chrono::milliseconds timeout = 10s) const {
        return {endpoint, outbox, timeout};
    }

    ScratchDir scratch;
    // The fixture never creates this folder, so the reporter must create it when it first keeps a
    // report.
    fs::path outbox = scratch.path() / "example.korvi.editor" / "outbox";
};

TEST_F(ProblemReporterTest, SendsTheReportAsJson) {
    ReportService service;
    ProblemReporter reporter(delivery(service.url()));
    auto result = send(reporter, "The list did not refresh");
    ASSERT_TRUE(result) << result.failure().message;
    EXPECT_TRUE(result->sent);
    // A sent report answers with status alone, without a reason.
    EXPECT_EQ(report_answer(*result), (nlohmann::json{{"status", "sent"}}));

    ASSERT_EQ(service.received.size(), 1u);
    EXPECT_EQ(
        service.received[0],
        report_document({"The list did not refresh", "ann@example.org", "log line\n"}, kContext));
    EXPECT_EQ(service.content_types[0], "application/json");
    // A delivered report leaves nothing in the outbox.
    EXPECT_TRUE(kept().empty());
}

TEST_F(ProblemReporterTest, QueuedWhileTheServiceIsDownAndSentByTheNextFlush) {
    // Takes the port of a service that is then destroyed, so nothing listens there when the
    // reporter tries it.
    unsigned port = 0;
    {
        ReportService gone;
        port = gone.port();
    }
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port) + "/api/reports";
    ProblemReporter reporter(delivery(endpoint));
    auto result = send(reporter, "First");
    ASSERT_TRUE(result) << result.failure().message;
    EXPECT_FALSE(result->sent);
    // The reason given back says why the report was queued; here it names an unreachable service.
    EXPECT_NE(result->reason.find("could not be reached"), std::string::npos) << result->reason;
    auto answer = report_answer(*result);
    EXPECT_EQ(answer["status"], "queued");
    EXPECT_EQ(answer["reason"], result->reason);

    // Kept whole, for its owner only.
    auto files = kept();
    // The kept file parses back to the same document that would have been sent.
    ASSERT_EQ(files.size(), 1u);
    auto document = report_document({"First", "ann@example.org", "log line\n"}, kContext);
    EXPECT_EQ(nlohmann::json::parse(slurp(files[0])), document);
    struct stat info {};
    ASSERT_EQ(stat(files[0].c_str(), &info), 0);
    // The file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Still down: the flush keeps it.
    auto still_down = flush(reporter);
    EXPECT_EQ(still_down.sent, 0u);
    EXPECT_EQ(still_down.kept, 1u);
    EXPECT_FALSE(still_down.reason.empty());
    EXPECT_EQ(kept().size(), 1u);

    // Back up on the same address: the next flush sends it and only then removes it.
    ReportService service(port);
    auto flushed = flush(reporter);
    // The file is removed only after the service has taken it, so nothing is left in the outbox.
    EXPECT_EQ(flushed.sent, 1u);
    EXPECT_EQ(flushed.kept, 0u);
    ASSERT_EQ(service.received.size(), 1u);
    EXPECT_EQ(service.received[0], document);
    EXPECT_TRUE(kept().empty());
}

TEST_F(ProblemReporterTest, QueuedWhenTheServiceRefuses) {
    ReportService service;
    ProblemReporter reporter(delivery(service.url()));
    // Each status and the text its reason must contain; 500 and 404 show their reason phrase, the
    // others only the number.
    const std::pair<int, std::string> refusals[] = {
        {500, "500 Internal Server Error"},
        {404, "404 Not Found"},
        {413, "413"},
        // A redirected POST would arrive as a GET without the report.
        {302, "302"},
    };
    size_t count = 0;
    for (const auto& [status, shown] : refusals) {
        SCOPED_TRACE(status);
        service.status = status;
        auto result = send(reporter, "Refused " + std::to_string(status));
        ASSERT_TRUE(result) << result.failure().message;
        EXPECT_FALSE(result->sent);
        EXPECT_NE(result->reason.find(shown), std::string::npos) << result->reason;
        // Each refused send adds one more file to the outbox.
        EXPECT_EQ(kept().size(), ++count);
    }
    // Kept in the order they were made, and sent in that order once the service takes them.
    service.status = 200;
    service.received.clear();
    auto flushed = flush(reporter);
    // Received order matches send order, which follows the name order kept() also uses.
    EXPECT_EQ(flushed.sent, count);
    ASSERT_EQ(service.received.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(service.received[i]["what"], "Refused " + std::to_string(refusals[i].first));
    }
    EXPECT_TRUE(kept().empty());
}

TEST_F(ProblemReporterTest, QueuedWhenTheServiceIsTooSlow) {
    ReportService service;
    // The service answers after 1.5 s while the reporter waits only 0.3 s.
    service.delay = 1500ms;
    ProblemReporter reporter(delivery(service.url(), 300ms));
    auto result = send(reporter, "Slow");
    ASSERT_TRUE(result) << result.failure().message;
    EXPECT_FALSE(result->sent);
    // No answer yet proves the reporter gave up on its own time-out rather than waiting it out.
    EXPECT_EQ(service.answered, 0) << "the answer came before the time-out";
    // The time-out appears in seconds with one decimal: 300 ms shows as 0.3 s.
    EXPECT_NE(result->reason.find("did not answer within 0.3 s"), std::string::npos)
        << result->reason;
    EXPECT_EQ(kept().size(), 1u);
    // Waits for the late answer so the service has finished before it is destroyed.
    EXPECT_TRUE(spin_until([&] { return service.answered == 1; }));
}

TEST_F(ProblemReporterTest, QueuedWhenTheAddressIsUnusable) {
    // An empty address has its own reason; other schemes, text that is no address, and a scheme
    // without a host share one reason.
    const std::pair<std::string, std::string> addresses[] = {
        {"", "no address"},
        {"not an address", "not an http or https address"},
        {"ftp://127.0.0.1/api/reports", "not an http or https address"},
        {"http://", "not an http or https address"},
        {"file:///etc/passwd", "not an http or https address"},
    };
    size_t count = 0;
    for (const auto& [address, shown] : addresses) {
        SCOPED_TRACE(address);
        ProblemReporter reporter(delivery(address));
        auto result = send(reporter, "Nowhere to go");
        ASSERT_TRUE(result) << result.failure().message;
        EXPECT_FALSE(result->sent);
        EXPECT_NE(result->reason.find(shown), std::string::npos) << result->reason;
        // A new reporter per case but one shared outbox, so the count grows by one each time.
        EXPECT_EQ(kept().size(), ++count);
    }
}

TEST_F(ProblemReporterTest, FailsOnlyWhenTheReportCanBeNeitherSentNorKept) {
    // A plain file where the data folder should be makes the outbox impossible to create.
    korvi::testing::write_file(scratch.path() / "example.korvi.editor", "a file in the way");
    ProblemReporter reporter(delivery(""));
    auto result = send(reporter, "Lost?");
    // With no address to send to and nowhere to keep it, send fails instead of answering queued.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.failure().code, "io-error");
    EXPECT_NE(result.failure().message.find("could not be sent"), std::string::npos)
        << result.failure().message;
}

TEST_F(ProblemReporterTest, FlushStopsAtTheFirstFailureAndSetsBrokenFilesAside) {
    ReportService service;
    service.status = 503;
    ProblemReporter reporter(delivery(service.url()));
    // The 503 status queues all three reports.
    for (const char* what : {"one", "two", "three"}) ASSERT_TRUE(send(reporter, what));
    ASSERT_EQ(kept().size(), 3u);
    // A damaged file between them, and a half-written one that is no report yet.
    korvi::testing::write_file(outbox / "20000101T000000.000000Z-00000000.json", "{\"what\": ");
    // Its extension is not .json, so kept() does not count it.
    korvi::testing::write_file(outbox / ".half-written.json.XXXXXX", "{}");

    service.received.clear();
    auto refused = flush(reporter);
    EXPECT_EQ(refused.sent, 0u);
    // The damaged file is set aside instead of counted, and the flush tries "one", is refused and
    // stops, keeping all three.
    EXPECT_EQ(refused.kept, 3u);
    EXPECT_NE(refused.reason.find("503"), std::string::npos) << refused.reason;
    // A single request shows the flush stopped after the first refusal.
    EXPECT_EQ(service.received.size(), 1u) << "the flush went on after a failure";

    service.status = 200;
    service.received.clear();
    auto flushed = flush(reporter);
    EXPECT_EQ(flushed.sent, 3u);
    EXPECT_EQ(flushed.kept, 0u);
    ASSERT_EQ(service.received.size(), 3u);
    EXPECT_EQ(service.received[0]["what"], "one");
    EXPECT_TRUE(kept().empty());
    // The damaged file keeps its name with .broken added, and the half-written one is left
    // untouched.
    EXPECT_TRUE(fs::exists(outbox / "20000101T000000.000000Z-00000000.json.broken"));
    EXPECT_TRUE(fs::exists(outbox / ".half-written.json.XXXXXX"));
}

TEST_F(ProblemReporterTest, OneFlushAtATime) {
    ReportService service;
    service.status = 500;
    ProblemReporter reporter(delivery(service.url()));
    // A second reporter on the same outbox stands in for another server.
    ProblemReporter other_server(delivery(service.url()));
    for (const char* what : {"one", "two"}) ASSERT_TRUE(send(reporter, what));
    service.status = 200;
    service.received.clear();

    std::optional<FlushResult> first, second;
    reporter.flush_outbox([&](FlushResult r) { first = r; });
    // Started while the first flush is still running, so it finds the outbox in use.
    other_server.flush_outbox([&](FlushResult r) { second = r; });
    ASSERT_TRUE(spin_until([&] { return first && second; }));
    EXPECT_EQ(first->sent, 2u);
    // The second flush sends nothing and says a flush is under way.
    EXPECT_EQ(second->sent, 0u);
    EXPECT_NE(second->reason.find("under way"), std::string::npos) << second->reason;
    EXPECT_EQ(service.received.size(), 2u) << "a report was sent twice";
    // Once the first is done, the lock is free again.
    EXPECT_EQ(flush(other_server).reason, "");
}

TEST_F(ProblemReporterTest, NothingIsSentWithoutBeingAsked) {
    ReportService service;
    service.status = 500;
    {
        ProblemReporter reporter(delivery(service.url()));
        ASSERT_TRUE(send(reporter, "kept"));
    }
    service.status = 200;
    service.received.clear();
    ProblemReporter reporter(delivery(service.url()));
    // Waits the full 300 ms, since the condition never holds, to give any flush started by
    // construction time to happen.
    spin_until([] { return false; }, 300ms);
    // Building a reporter does not flush the outbox; only flush_outbox does.
    EXPECT_TRUE(service.received.empty());
    EXPECT_EQ(kept().size(), 1u);
}

TEST_F(ProblemReporterTest, AReportUnderWayIsKeptWhenTheReporterGoes) {
    ReportService service;
    service.delay = 1s;
    bool answered = false;
    {
        // The 200 ms time-out is shorter than the service's 1 s delay, and the reporter is
        // destroyed at once, while its send is still running.
        ProblemReporter reporter(delivery(service.url(), 200ms));
        reporter.send({"in flight", "", ""}, kContext,
                      [&](Outcome<ReportResult>) { answered = true; });
    }
    // The unfinished report still reaches the outbox after the reporter is gone.
    EXPECT_TRUE(spin_until([&] { return kept().size() == 1; }));
    // The callback is never called once its reporter has been destroyed.
    EXPECT_FALSE(answered);
    // Waits for the delayed answer so the service outlives its request.
    EXPECT_TRUE(spin_until([&] { return service.answered == 1; }));
}

}  // namespace
}  // namespace korvi_server
