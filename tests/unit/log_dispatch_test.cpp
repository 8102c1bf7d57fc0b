/*
 * Tests the log dispatcher. Records at or above the installed Info level go to a rotating file
 * and, identically, to a second descriptor, while a third descriptor gets reports of failed
 * writes. Outputs creates all three in a scratch folder and installs the dispatcher for its
 * lifetime, optionally with another file path or second descriptor. The tests cover level
 * filtering, page-record targets, how page text is escaped, whole lines under many threads, and a
 * failed write being reported while the other output still gets the record.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "shell/log.hpp"
#include "test_support.hpp"

namespace {

using korvi::testing::ScratchDir;
using korvi::testing::slurp;
using shell::log::Level;

// Members are initialized in declaration order: dir before the opens that use its path, and both
// descriptors before the constructor body hands them to the dispatcher.
struct Outputs {
    ScratchDir dir;
    int second = ::open((dir.path() / "stdout").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int error = ::open((dir.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::shared_ptr<shell::log::Dispatcher> dispatcher;

    // A non-negative second_fd takes the place of the stdout file for the dispatcher; the stdout
    // file is still opened and closed.
    explicit Outputs(std::filesystem::path file = {}, int second_fd = -1) {
        auto rotating = std::make_unique<shell::log::RotatingFile>(
            file.empty() ? dir.path() / "korvi.log" : file, 5'000'000);
        (void)rotating->open();
        dispatcher = std::make_shared<shell::log::Dispatcher>(
            std::move(rotating), second_fd >= 0 ? second_fd : second, error);
        shell::log::install_for_tests(dispatcher, Level::Info);
    }
    ~Outputs() {
        // Logging is uninstalled before the descriptors are closed, so nothing is written to a
        // closed descriptor.
        shell::log::install_for_tests(nullptr, static_cast<Level>(0));
        ::close(second);
        ::close(error);
    }
    std::string file_text() const { return slurp(dir.path() / "korvi.log"); }
    std::string second_text() const { return slurp(dir.path() / "stdout"); }
    std::string error_text() const { return slurp(dir.path() / "stderr"); }
};

TEST(LogDispatch, InfoGoesToBothOutputsIdenticallyAndDebugNowhere) {
    Outputs outputs;
    SHELL_LOG(Level::Debug, "korvi_desktop", "hidden {}", 1);
    SHELL_LOG(Level::Info, "korvi_desktop", "Dist: {}", "/opt/example/dist");
    shell::log::emit_page_record(Level::Info, std::string("app.js"), "from the page");
    shell::log::emit_page_record(Level::Debug, std::string("app.js"), "dropped");
    shell::log::emit_page_record(Level::Warn, std::nullopt, "no location");

    const std::string file = outputs.file_text();
    EXPECT_EQ(file, outputs.second_text());
    // Both Debug records are missing. The first line's stamp is matched field by field and the
    // others loosely; a page record without a location uses the bare "webview" target.
    EXPECT_TRUE(std::regex_match(
        file,
        std::regex(
            R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[korvi_desktop\]\[INFO\] Dist: /opt/example/dist
\[[^\n]*\]\[webview:app\.js\]\[INFO\] from the page
\[[^\n]*\]\[webview\]\[WARN\] no location
)"))) << file;
}

// The expected text shows how page text is rendered: a line feed, a carriage return and line feed
// together, or a lone carriage return each become a new line indented by four spaces, so no
// continuation starts with "[" like a real record. ESC is written as the literal characters \x1b,
// and a tab is kept.
TEST(LogDispatch, PageTextCannotForgeRecordsOrSendTerminalControls) {
    Outputs outputs;
    shell::log::emit_page_record(
        Level::Info, std::string("app.js]\n[2026-01-01][00:00:00][korvi_desktop][INFO] x"),
        "first\r\n[2026-01-01][00:00:00][korvi_desktop][ERROR] forged\rthird\x1b[2J\tend");

    const std::string file = outputs.file_text();
    EXPECT_EQ(file, outputs.second_text());
    EXPECT_TRUE(std::regex_match(file, std::regex(R"(\[[^\n]*\]\[webview:app\.js\]
    \[2026-01-01\]\[00:00:00\]\[korvi_desktop\]\[INFO\] x\]\[INFO\] first
    \[2026-01-01\]\[00:00:00\]\[korvi_desktop\]\[ERROR\] forged
    third\\x1b\[2J\tend
)"))) << file;
}

TEST(LogDispatch, NothingIsWrittenBeforeActivation) {
    // With no dispatcher installed, enabled is false even at Error and emit does nothing.
    shell::log::install_for_tests(nullptr, static_cast<Level>(0));
    EXPECT_FALSE(shell::log::enabled(Level::Error));
    shell::log::emit(Level::Error, "korvi_desktop", "dropped");  // must not crash
}

TEST(LogDispatch, LinesFromManyThreadsNeverInterleave) {
    Outputs outputs;
    // 8 threads × 400 lines gives 3200 distinct (thread, index) pairs; payload lengths run from
    // 200 to 459, so every thread writes lines of a different length.
    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string payload(200 + t * 37, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                SHELL_LOG(Level::Info, "korvi_desktop", "{} {} {}", t, i, payload);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (const std::string& text : {outputs.file_text(), outputs.second_text()}) {
        std::istringstream lines(text);
        std::set<std::pair<int, int>> seen;
        const std::regex shape(
            R"(\[[^\]]+\]\[[^\]]+\]\[korvi_desktop\]\[INFO\] (\d+) (\d+) ([a-z]+))");
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, shape)) << line.substr(0, 120);
            const int t = std::stoi(match[1]);
            // Length and letter must both belong to thread t, e.g. thread 2 writes 274 'c's.
            EXPECT_EQ(match[3].str(), std::string(200 + t * 37, static_cast<char>('a' + t)));
            seen.emplace(t, std::stoi(match[2]));
        }
        // Every (thread, index) pair must appear in each output.
        EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    }
}

TEST(LogDispatch, FailedWritesAreReportedAndTheTextIsKept) {
    // Opening /dev/full succeeds, but every write to it fails with ENOSPC.
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Outputs outputs({}, full);  // the second output always fails
    SHELL_LOG(Level::Info, "korvi_desktop", "kept in the file");
    ::close(full);
    // The report goes to the error descriptor with a header, the indented message and the OS error
    // text, and the file still gets the record.
    const std::string report = outputs.error_text();
    EXPECT_TRUE(report.starts_with("Error performing logging.\n")) << report;
    EXPECT_NE(report.find("    message: kept in the file"), std::string::npos) << report;
    EXPECT_NE(report.find("No space left on device"), std::string::npos) << report;
    EXPECT_NE(outputs.file_text().find("kept in the file"), std::string::npos);
}

}  // namespace
