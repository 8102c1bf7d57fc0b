/*
 * Tests the log plugin's "log" command, which writes a record sent by the page, and the
 * unsupported plugin, which refuses the commands it lists. The fixture installs a dispatcher at
 * Info level whose file output is a temporary log and whose other two outputs go to /dev/null,
 * then removes it after each test. written() reads the file back so a case can compare what it
 * appended. call tells a command the plugin does not know (nullopt, never answered) apart from one
 * it handles, which must answer synchronously.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/log.hpp"
#include "shell/log_plugin.hpp"
#include "shell/unsupported_plugin.hpp"

namespace {

using nlohmann::json;

// Only JSON bodies are kept; call uses std::get, which throws if a response carries bytes.
struct Answer {
    bool ok = false;
    json body;
};

// Calls a plugin command that answers at once (no window, no event loop).
std::optional<Answer> call(shell::Plugin& plugin, std::string command, shell::InvokeBody args) {
    std::optional<Answer> answer;
    shell::Invocation invocation;
    invocation.command = std::move(command);
    invocation.arguments = std::move(args);
    invocation.respond = [&](shell::InvokeResponse response) {
        answer = Answer{response.ok, std::get<json>(response.body)};
    };
    const bool known = plugin.handle(invocation);
    // An unknown command may not have answered; a known one is checked below.
    EXPECT_TRUE(known || !answer) << "an unknown command must not be answered";
    if (!known) return std::nullopt;
    EXPECT_TRUE(answer) << "a known command must be answered";
    return answer;
}

class LogCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the folder name keeps concurrent test processes from sharing one log.
        folder_ = std::filesystem::temp_directory_path() /
                  ("korvi-log-command-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        auto file = std::make_unique<shell::log::RotatingFile>(folder_ / "test.log", 1'000'000);
        ASSERT_TRUE(file->open());
        null_fd_ = ::open("/dev/null", O_WRONLY);
        shell::log::install_for_tests(
            std::make_shared<shell::log::Dispatcher>(std::move(file), null_fd_, null_fd_),
            shell::log::Level::Info);
    }
    void TearDown() override {
        shell::log::install_for_tests(nullptr, shell::log::Level::Error);
        ::close(null_fd_);
        std::filesystem::remove_all(folder_);
    }
    std::string written() const {
        std::ifstream in(folder_ / "test.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
    int null_fd_ = -1;
    shell::LogPlugin plugin_{shell::LogPlugin::Options{"test"}};
};

TEST_F(LogCommand, PageRecordsGetTheirTargetAndLevel) {
    struct Case {
        json args;
        const char* line;  // the expected end of the written line, or nullptr when dropped
    };
    // Page levels 1 to 5 map to Trace through Error, so Info drops levels 1 and 2. A location
    // becomes part of the target as "webview:<location>", otherwise the target is "webview"; file,
    // line and keyValues are accepted but do not appear in the line.
    const Case cases[] = {
        {{{"level", 3}, {"message", "hello"}, {"location", "app.js"}},
         "[webview:app.js][INFO] hello\n"},
        {{{"level", 5}, {"message", "broken"}, {"file", "a.js"}, {"line", 3}, {"keyValues", {}}},
         "[webview][ERROR] broken\n"},
        {{{"level", 4}, {"message", "careful"}}, "[webview][WARN] careful\n"},
        {{{"level", 2}, {"message", "debugging"}, {"location", "app.js"}}, nullptr},
        {{{"level", 1}, {"message", "tracing"}}, nullptr},
    };
    for (const auto& c : cases) {
        const std::string before = written();
        auto answer = call(plugin_, "log", c.args);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok) << answer->body;
        EXPECT_EQ(answer->body, nullptr);
        // The file only grows during a test, so everything past the earlier length is this
        // record's output.
        const std::string added = written().substr(before.size());
        if (c.line == nullptr) {
            EXPECT_EQ(added, "") << c.args;
        } else {
            EXPECT_TRUE(added.ends_with(c.line)) << added;
            // One record must produce exactly one line.
            EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
        }
    }
}

TEST_F(LogCommand, RefusesBadRecordsAndWritesNothing) {
    struct Case {
        shell::InvokeBody args;
        const char* error;
    };
    // Each error only has to contain the given fragment: out-of-range, string and fractional
    // levels, missing or mistyped fields, a non-object body and a byte body.
    const Case cases[] = {
        {json{{"level", 7}, {"message", "x"}}, "invalid value: 7, expected one of 1, 2, 3, 4, 5"},
        {json{{"level", 0}, {"message", "x"}}, "invalid value: 0"},
        {json{{"level", "3"}, {"message", "x"}}, "invalid value: \"3\""},
        {json{{"level", 3.5}, {"message", "x"}}, "invalid value: 3.5"},
        {json{{"message", "x"}}, "`level`"},
        {json{{"level", 3}}, "`message`"},
        {json{{"level", 3}, {"message", 4}}, "`message`"},
        {json{{"level", 3}, {"message", "x"}, {"location", 1}}, "`location`"},
        {json::array({3, "x"}), "expected a JSON object"},
        {std::vector<std::uint8_t>{1, 2}, "got bytes"},
    };
    for (const auto& c : cases) {
        auto answer = call(plugin_, "log", c.args);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok);
        ASSERT_TRUE(answer->body.is_string());
        EXPECT_NE(answer->body.get<std::string>().find(c.error), std::string::npos) << answer->body;
    }
    // None of the refused records reached the file.
    EXPECT_EQ(written(), "");
    // Command names match exactly: a different case or a trailing space makes the command unknown.
    EXPECT_FALSE(call(plugin_, "Log", json::object()));
    EXPECT_FALSE(call(plugin_, "log ", json::object()));
}

TEST(UnsupportedCommands, AnswerAnErrorNamingTheCommand) {
    // Answers only the listed commands, with an error naming the plugin and command as
    // "menu.popup"; anything else counts as unknown.
    shell::UnsupportedPlugin menu("menu", {"popup", "new"});
    auto answer = call(menu, "popup", json::object());
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->body, "menu.popup is not supported by this shell");
    EXPECT_FALSE(call(menu, "explode", json::object()));
}

}  // namespace
