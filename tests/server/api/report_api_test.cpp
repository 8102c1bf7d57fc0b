// Problem reports through the real korvi-server, to a stand-in report service on this machine:
// sent at once, or kept in the outbox while the service is down and sent at the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "notes_server.hpp"
#include "report_service.hpp"

namespace korvi_api_test {
namespace {

using korvi::testing::write_file;
using korvi_server::testing::ReportService;
using korvi_server::testing::spin_until;
using ::testing::HasSubstr;

// Posts a report on a thread while this thread runs the stand-in service's main context.
Answer post_report(const NotesServer& server, const nlohmann::json& report) {
    // The request runs on a worker thread so that this thread stays free to spin the main context
    // until the answer is ready. spin_until gives up after 30 s, and get() then still waits for
    // the request to finish.
    auto answer =
        std::async(std::launch::async, [&] { return server.send("POST", "/api/report", report); });
    spin_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 30s);
    return answer.get();
}

// Counts the reports waiting in the data folder's outbox. A missing outbox counts as 0, and names
// starting with a dot are left out of the count.
std::size_t outbox_size(const NotesServer& server) {
    std::size_t count = 0;
    if (!fs::exists(server.data() / "outbox")) return 0;
    for (const auto& entry : fs::directory_iterator(server.data() / "outbox")) {
        // The comparison is a bool, so it adds 1 for each file whose name does not start with a
        // dot and 0 for each that does.
        count += entry.path().filename().string().front() != '.';
    }
    return count;
}

// With the service reachable, the server passes all three fields on unchanged and answers "sent",
// and nothing stays in the outbox.
TEST(ReportApi, AReportIsSentToTheService) {
    ReportService service;
    NotesServer server(ServerSetup{std::nullopt, service.url()});
    Answer answer = post_report(
        server,
        {{"what", "The list did not refresh."}, {"contact", "ann@example.org"}, {"log", "a line"}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json_of(answer), (nlohmann::json{{"status", "sent"}}));
    ASSERT_EQ(service.received.size(), 1u);
    EXPECT_EQ(service.received[0]["what"], "The list did not refresh.");
    EXPECT_EQ(service.received[0]["contact"], "ann@example.org");
    EXPECT_EQ(service.received[0]["log"], "a line");
    EXPECT_EQ(outbox_size(server), 0u);
}

TEST(ReportApi, AReportTheServiceCannotTakeIsKeptAndSentAtTheNextStart) {
    // A throwaway service is started only to get a port number. It is destroyed at the end of the
    // block, so the server's first attempt on that port finds nothing.
    unsigned port;
    {
        ReportService probe;
        port = probe.port();
    }
    // Nothing listens on the port now: the report is kept.
    NotesServer server(
        ServerSetup{std::nullopt, "http://127.0.0.1:" + std::to_string(port) + "/api/reports"});
    Answer answer = post_report(server, {{"what", "It froze."}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json_of(answer)["status"], "queued");
    // A queued answer must carry some non-empty reason; its wording is not checked.
    EXPECT_FALSE(json_of(answer)["reason"].get<std::string>().empty());
    EXPECT_EQ(outbox_size(server), 1u);
    // The same server is stopped and started again on the same data folder. The service is brought
    // up on the old port in between, so the kept report has somewhere to go.
    server.stop();

    ReportService service(port);
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(spin_until([&] { return service.received.size() == 1; }, 20s));
    ASSERT_EQ(service.received.size(), 1u);
    EXPECT_EQ(service.received[0]["what"], "It froze.");
    // The outbox file is polled until it is gone, since its removal may come after the service has
    // already received the report.
    EXPECT_TRUE(spin_until([&] { return outbox_size(server) == 0; }, 10s));
    EXPECT_TRUE(server.output_says("problem reports: 1 sent from the outbox")) << server.output();
}

TEST(ReportApi, TheShellsLogForThePersonToSee) {
    NotesServer server;
    // Before any log file exists, the excerpt text is the empty string rather than an error.
    EXPECT_EQ(json_of(server.get("/api/report/log"))["text"], "");
    fs::create_directories(server.data() / "logs");
    std::string log;
    for (int i = 1; i <= 300; ++i) log += "line " + std::to_string(i) + "\n";
    write_file(server.data() / "logs" / "korvi.log", log);
    auto excerpt = json_of(server.get("/api/report/log"));
    EXPECT_EQ(excerpt["path"], (server.data() / "logs" / "korvi.log").string());
    const std::string text = excerpt["text"];
    EXPECT_THAT(text, HasSubstr("line 300\n"));
    EXPECT_THAT(text, ::testing::StartsWith("line 101\n"));  // the last 200 lines
}

}  // namespace
}  // namespace korvi_api_test
