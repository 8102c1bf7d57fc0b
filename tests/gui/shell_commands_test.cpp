#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_test_support.hpp"
#include "shell/shell_plugin.hpp"
#include "shell/spawn_scope.hpp"

namespace {

using namespace commands_test;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ExternalLinksScript, BlankTargetWebLinksOpenWithTheDefaultHandler) {
    REQUIRE_APP();
    auto window = open_window(*app, "links", R"(<body>
        <a id="https" href="https://korvi.example.org/docs" target="_blank"><b id="inner">d</b></a>
        <a id="http" href="http://example.org/" target="_blank">x</a>
        <a id="mail" href="mailto:someone@example.org" target="_blank">x</a>
        <a id="tel" href="tel:12345" target="_blank">x</a>
        <a id="relative" href="/help" target="_blank">x</a>
        <a id="same" href="https://korvi.example.org/">x</a>
        <a id="ftp" href="ftp://example.org/" target="_blank">x</a>
        <a id="nohref" target="_blank">x</a>
        <span id="text">x</span></body>)");
    ASSERT_TRUE(window);
    struct Case {
        const char* element;
        const char* opened;  // nullptr: left to the web view
    };
    const Case cases[] = {
        {"https", "https://korvi.example.org/docs"},
        {"inner", "https://korvi.example.org/docs"},  // walks up to the link
        {"http", "http://example.org/"},
        {"mail", "mailto:someone@example.org"},
        {"tel", "tel:12345"},
        {"relative", "http://localhost:13042/help"},
        {"same", nullptr},
        {"ftp", nullptr},
        {"nohref", nullptr},
        {"text", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // The window listener runs after the body's; it notes the verdict, then keeps the page.
        json seen = evaluate(*window, fmt::format(R"((function () {{
            var b = window.__BRIDGE_INTERNALS__;
            b.calls = [];
            var prevented = null;
            var keep = function (e) {{ prevented = e.defaultPrevented; e.preventDefault(); }};
            window.addEventListener('click', keep);
            document.getElementById('{}').dispatchEvent(
                new MouseEvent('click', {{ bubbles: true, cancelable: true }}));
            window.removeEventListener('click', keep);
            return {{ calls: b.calls, prevented: prevented }};
        }})())",
                                                  c.element));
        if (c.opened != nullptr) {
            EXPECT_EQ(
                seen["calls"],
                (json::array({{{"cmd", "plugin:shell|open"}, {"args", {{"path", c.opened}}}}})));
            EXPECT_EQ(seen["prevented"], true);
        } else {
            EXPECT_EQ(seen["calls"], json::array());
            EXPECT_EQ(seen["prevented"], false);
        }
    }
    close_window(window);
}

class SpawnCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = test_app();
        if (app_ == nullptr) GTEST_SKIP() << "no display: run under xvfb-run -a";
        // The sidecar where the shell looks for it: <program>/../lib/<package>/binaries.
        auto self = fs::read_symlink("/proc/self/exe");
        resources_ = self.parent_path().parent_path() / "lib" / package_name();
        write_file(resources_ / fmt::format("binaries/korvi-server-{}", shell::target_triple()),
                   "#!/bin/sh\n"
                   "echo \"started $*\"\n"
                   "echo 'to stderr' >&2\n"
                   "while read line; do\n"
                   "  [ \"$line\" = quit ] && exit 3\n"
                   "  echo \"got $line\"\n"
                   "done\n",
                   true);
        window_ = open_window(*app_, "spawner-" + std::to_string(++windows_));
    }
    void TearDown() override {
        if (app_ == nullptr) return;
        // A failed test may leave its program running; end it here.
        auto plugin = std::dynamic_pointer_cast<shell::ShellPlugin>(app_->plugin("shell"));
        for (pid_t pid : plugin->running()) shell_call("kill", {{"pid", pid}});
        pump_until([&] { return plugin->running().empty(); }, 2s);
        close_window(window_);
        fs::remove_all(resources_);
    }

    // The grants of an admitted call from a local page, with and without the spawn scope.
    static std::vector<shell::CommandGrant> grants(bool scoped) {
        shell::CommandGrant plain{shell::CommandGrant::Context::Local, "", {"*"}, {}, std::nullopt};
        std::vector<shell::CommandGrant> all{plain};
        if (scoped) {
            all.push_back(plain);
            all.back().scope = 1;
        }
        return all;
    }
    std::optional<Answer> shell_call(const char* command, json args, bool scoped = true) {
        return call(*app_, "shell", command, std::move(args), window_, grants(scoped));
    }
    json messages() { return evaluate(*window_, "window.__BRIDGE_INTERNALS__.delivered"); }
    bool got(const json& message) {
        for (const auto& m : messages()) {
            if (m["data"] == message) return true;
        }
        return false;
    }

    shell::App* app_ = nullptr;
    fs::path resources_;
    std::shared_ptr<shell::Window> window_;
    static inline int windows_ = 0;
};

TEST_F(SpawnCommands, OnlyTheScopedSidecarStarts) {
    struct Case {
        json args;
        bool scoped;
        const char* error;
    };
    const Case cases[] = {
        {{{"program", "korvi-server"}}, false, "program `korvi-server` is not allowed"},
        {{{"program", "sh"}, {"args", {"-c", "touch /tmp/pwned"}}},
         true,
         "program `sh` is not allowed"},
        {{{"program", "/bin/sh"}}, true, "program `/bin/sh` is not allowed"},
        {{{"program", "korvi-server"}, {"options", {{"env", {{"LD_PRELOAD", "/x.so"}}}}}},
         true,
         "`env`"},
        {{{"program", 5}}, true, "`program`"},
        {{{"program", "korvi-server"}, {"args", "--flag"}}, true, "`args`"},
    };
    for (const auto& c : cases) {
        auto answer = shell_call("spawn", c.args, c.scoped);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok) << c.args;
        EXPECT_NE(answer->body.get<std::string>().find(c.error), std::string::npos) << answer->body;
    }
    auto plugin = std::dynamic_pointer_cast<shell::ShellPlugin>(app_->plugin("shell"));
    EXPECT_TRUE(plugin->running().empty());
}

TEST_F(SpawnCommands, StartsFeedsAndEndsTheSidecar) {
    auto started =
        shell_call("spawn", {{"program", "korvi-server"}, {"args", {"a", "b c"}}, {"onEvent", 21}});
    ASSERT_TRUE(started && started->ok) << started->body;
    const int pid = started->body.get<int>();
    EXPECT_TRUE(pump_until([&] {
        return got({{"event", "Stdout"}, {"payload", "started a b c"}});
    }));
    EXPECT_TRUE(pump_until([&] { return got({{"event", "Stderr"}, {"payload", "to stderr"}}); }));
    EXPECT_EQ(messages()[0]["id"], 21);

    auto written = shell_call("stdin_write", {{"pid", pid}, {"buffer", "hello\n"}});
    ASSERT_TRUE(written && written->ok) << written->body;
    EXPECT_TRUE(pump_until([&] { return got({{"event", "Stdout"}, {"payload", "got hello"}}); }));

    // Bytes work as well as text; "quit" ends the program with status 3.
    ASSERT_TRUE(
        shell_call("stdin_write", {{"pid", pid}, {"buffer", {'q', 'u', 'i', 't', '\n'}}})->ok);
    EXPECT_TRUE(pump_until([&] {
        return got({{"event", "Terminated"}, {"payload", {{"code", 3}, {"signal", nullptr}}}});
    }));
    EXPECT_EQ(messages().back()["data"]["event"], "Terminated");  // always the last message

    for (const char* command : {"kill", "stdin_write"}) {
        auto late = shell_call(command, {{"pid", pid}, {"buffer", "x"}});
        ASSERT_TRUE(late);
        EXPECT_FALSE(late->ok);
        EXPECT_EQ(late->body, fmt::format("no running process with pid {} was started by the "
                                          "shell facility",
                                          pid));
    }
}

TEST_F(SpawnCommands, KillEndsOnlyItsOwnChildren) {
    auto started = shell_call("spawn", {{"program", "korvi-server"}, {"onEvent", 4}});
    ASSERT_TRUE(started && started->ok) << started->body;
    const int pid = started->body.get<int>();
    // Not ours: the test program itself, and a process it started directly.
    auto stranger = shell::ChildProcess::spawn({"sleep", {"30"}, {}, true});
    ASSERT_TRUE(stranger);
    for (int other : {static_cast<int>(getpid()), static_cast<int>(stranger->pid())}) {
        auto refused = shell_call("kill", {{"pid", other}});
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->ok) << other;
    }
    EXPECT_EQ(::kill(stranger->pid(), 0), 0);  // still running
    stranger->kill();
    stranger->wait();

    auto killed = shell_call("kill", {{"pid", pid}});
    ASSERT_TRUE(killed && killed->ok) << killed->body;
    EXPECT_TRUE(pump_until([&] {
        return got({{"event", "Terminated"}, {"payload", {{"code", nullptr}, {"signal", 9}}}});
    }));
    auto plugin = std::dynamic_pointer_cast<shell::ShellPlugin>(app_->plugin("shell"));
    EXPECT_TRUE(plugin->running().empty());
}

// Opening goes through the desktop's default handler. GIO reads the handler settings once per
// process, so the check runs in a fresh copy of this program with its own XDG folders.
TEST(ShellOpen, OpensWithTheDesktopDefaultHandler) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under xvfb-run -a";
    char pattern[] = "/tmp/korvi-open-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    write_file(root / "opener.sh",
               fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> {}\n", (root / "opened").string()),
               true);
    write_file(root / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=korvi-test-opener.desktop\n");
    write_file(root / "data/applications/korvi-test-opener.desktop",
               fmt::format("[Desktop Entry]\nType=Application\nName=Opener\nExec={} %u\n"
                           "MimeType=x-scheme-handler/https;\nNoDisplay=true\n",
                           (root / "opener.sh").string()));

    auto child = shell::ChildProcess::spawn(
        {fs::read_symlink("/proc/self/exe").string(),
         {"--gtest_filter=ShellOpenInFreshProcess.*", "--gtest_also_run_disabled_tests"},
         {{"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"KORVI_OPEN_TEST", "1"}},
         true});
    ASSERT_TRUE(child) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "the fresh process failed";
    EXPECT_TRUE(pump_until([&] { return !read_file(root / "opened").empty(); }, 5s));
    EXPECT_EQ(read_file(root / "opened"), "https://korvi.example.org/docs?q=1\n");
    fs::remove_all(root);
}

TEST(ShellOpenInFreshProcess, DISABLED_OpensAndRefuses) {
    if (std::getenv("KORVI_OPEN_TEST") == nullptr) GTEST_SKIP() << "run by ShellOpen only";
    REQUIRE_APP();
    auto window = open_window(*app, "opener");
    ASSERT_TRUE(window);
    auto opened =
        call(*app, "shell", "open", {{"path", "https://korvi.example.org/docs?q=1"}}, window);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->ok) << opened->body;
    const std::pair<json, const char*> refused[] = {
        {{{"path", "file:///etc/passwd"}}, "failed to validate"},
        {{{"path", "https://x"}}, "failed to validate"},
        {{{"path", "https://korvi.example.org/"}, {"with", "firefox"}}, "`with`"},
        {json::object(), "`path`"},
    };
    for (const auto& [args, error] : refused) {
        auto answer = call(*app, "shell", "open", args, window);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok) << args;
        EXPECT_NE(answer->body.get<std::string>().find(error), std::string::npos) << answer->body;
    }
}

}  // namespace
