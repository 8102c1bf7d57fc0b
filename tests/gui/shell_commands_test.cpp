/*
 * Tests the shell facility's spawn, stdin_write, kill and open commands. The SpawnCommands fixture
 * writes a shell-script sidecar where the shell looks for it and opens a fresh window for each
 * test. Afterwards it kills leftover processes and removes the script. Its tests call the facility
 * directly with chosen grants, or from the page through the bridge, and collect the child's output
 * events. The open tests run a copy of this program with private XDG folders, so that a script
 * becomes the default handler, then compare the addresses it recorded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Missing parent folders are created first; an executable file has owner read, write and execute
// added to its permissions.
void write_file(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// A file that cannot be opened reads as the empty string, which wait_for_opened relies on before
// the handler's first write.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SpawnCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = test_app();
        if (app_ == nullptr) GTEST_SKIP() << "no display: run under xvfb-run -a";
        // The sidecar where the shell looks for it: <program>/../lib/<package>/binaries.
        auto self = fs::read_symlink("/proc/self/exe");
        resources_ = self.parent_path().parent_path() / "lib" / package_name();
        // The sidecar prints its arguments and writes one line to stderr. It then echoes each
        // stdin line back as "got <line>" until it reads "quit", when it exits with status 3.
        write_file(resources_ / fmt::format("binaries/korvi-server-{}", shell::target_triple()),
                   "#!/bin/sh\n"
                   "echo \"started $*\"\n"
                   "echo 'to stderr' >&2\n"
                   "while read line; do\n"
                   "  [ \"$line\" = quit ] && exit 3\n"
                   "  echo \"got $line\"\n"
                   "done\n",
                   true);
        // The counter makes each label new to the process, as open_window requires. The korvi-
        // prefix puts the window under the capability table.
        window_ = open_window(*app_, "korvi-spawner-" + std::to_string(++windows_));
    }
    void TearDown() override {
        if (app_ == nullptr) return;
        // A failed test may leave its program running; end it here.
        auto plugin = std::dynamic_pointer_cast<shell::ShellPlugin>(app_->plugin("shell"));
        // Leftover children are killed through the facility with the scoped grants. The wait of up
        // to two seconds lets the running list empty before the window and script are removed.
        for (pid_t pid : plugin->running()) shell_call("kill", {{"pid", pid}});
        pump_until([&] { return plugin->running().empty(); }, 2s);
        close_window(window_);
        fs::remove_all(resources_);
    }

    // The grants of an admitted call from a local page, with and without the spawn scope.
    static std::vector<shell::CommandGrant> grants(bool scoped) {
        // A local grant for every command; the scoped list adds a copy that differs only by scope
        // 1, and the unscoped list shows that even the sidecar needs that copy.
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
    // From the page, through the bridge and the application's capability table.
    json page_shell_call(const char* command, const json& args) {
        // The command is prefixed with plugin:shell| as a page names it.
        return page_call(*window_, std::string("plugin:shell|") + command, args);
    }
    // Starts the sidecar from the page; its messages collect in window.messages.
    json page_spawn(const json& args) {
        // args is the JSON dumped as an object literal. onEvent gets what transformCallback
        // returns for a function that appends each message to window.messages, and invoke resolves
        // to the spawn answer.
        return run(*window_, fmt::format(R"(
            window.messages = [];
            const args = {};
            args.onEvent = window.__BRIDGE_INTERNALS__.transformCallback(
                (message) => window.messages.push(message));
            return await window.__BRIDGE_INTERNALS__.invoke('plugin:shell|spawn', args);)",
                                         args.dump()));
    }
    json messages() {
        json all = evaluate(*window_, "window.messages");
        // Before page_spawn runs, window.messages is undefined and reads as null, so anything
        // other than an array counts as no messages.
        return all.is_array() ? all : json::array();
    }
    bool got(const json& message) {
        json all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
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
    // Each case must be refused with an error containing the given text. The cases are: the
    // sidecar without the scope grant, programs other than the sidecar, an env option, and
    // arguments of the wrong type.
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
    // No refused case may leave a process behind.
    EXPECT_TRUE(plugin->running().empty());
}

TEST_F(SpawnCommands, StartsFeedsAndEndsTheSidecar) {
    json started = page_spawn({{"program", "korvi-server"}, {"args", {"a", "b c"}}});
    ASSERT_EQ(started["ok"], true) << started;
    // The spawn answer is the child's pid, which stdin_write and kill take.
    const int pid = started["value"].get<int>();
    EXPECT_TRUE(pump_until([&] {
        return got({{"event", "Stdout"}, {"payload", "started a b c"}});
    }));
    EXPECT_TRUE(pump_until([&] { return got({{"event", "Stderr"}, {"payload", "to stderr"}}); }));

    // The text is written as given, so its newline ends the line that the script's read waits for.
    EXPECT_EQ(page_shell_call("stdin_write", {{"pid", pid}, {"buffer", "hello\n"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(pump_until([&] { return got({{"event", "Stdout"}, {"payload", "got hello"}}); }));

    // Bytes work as well as text; "quit" ends the program with status 3.
    EXPECT_EQ(
        page_shell_call("stdin_write", {{"pid", pid}, {"buffer", {'q', 'u', 'i', 't', '\n'}}}),
        (json{{"ok", true}, {"value", nullptr}}));
    // Exiting with status 3 gives a code and a null signal.
    const json terminated = {{"event", "Terminated"},
                             {"payload", {{"code", 3}, {"signal", nullptr}}}};
    ASSERT_TRUE(pump_until([&] { return got(terminated); }));
    EXPECT_EQ(messages().back(), terminated);  // always the last message

    // Once the child has ended, the facility no longer knows its pid, and both commands fail with
    // the same message.
    for (const char* command : {"kill", "stdin_write"}) {
        EXPECT_EQ(page_shell_call(command, {{"pid", pid}, {"buffer", "x"}}),
                  (json{{"ok", false},
                        {"value", fmt::format("no running process with pid {} was started by the "
                                              "shell facility",
                                              pid)}}));
    }
}

TEST_F(SpawnCommands, KillEndsOnlyItsOwnChildren) {
    json started = page_spawn({{"program", "korvi-server"}});
    ASSERT_EQ(started["ok"], true) << started;
    const int pid = started["value"].get<int>();
    // Not ours: the test program itself, and a process it started directly.
    auto stranger = shell::ChildProcess::spawn({"sleep", {"30"}, {}, true});
    ASSERT_TRUE(stranger);
    // Neither this test process nor a sleep it spawned directly may be killed through the
    // facility.
    for (int other : {static_cast<int>(getpid()), static_cast<int>(stranger->pid())}) {
        EXPECT_EQ(page_shell_call("kill", {{"pid", other}})["ok"], false) << other;
    }
    // Signal 0 only checks that the process exists, so a zero result means the sleep was not
    // killed.
    EXPECT_EQ(::kill(stranger->pid(), 0), 0);  // still running
    stranger->kill();
    // The stranger is ended and reaped here, so it does not outlive the test.
    stranger->wait();

    // Killing the facility's own child succeeds; it ends by signal 9, so the Terminated payload
    // has a null code.
    EXPECT_EQ(page_shell_call("kill", {{"pid", pid}}), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(pump_until([&] {
        return got({{"event", "Terminated"}, {"payload", {{"code", nullptr}, {"signal", 9}}}});
    }));
    auto plugin = std::dynamic_pointer_cast<shell::ShellPlugin>(app_->plugin("shell"));
    // The ended child leaves the running list, so TearDown has nothing to kill.
    EXPECT_TRUE(plugin->running().empty());
}

// Opening goes through the desktop's default handler. GIO reads the handler settings once per
// process, so each check runs in a fresh copy of this program (the test named here) whose XDG
// folders make a script the handler of web, mail and phone addresses; the script notes every
// address it is given in the file named by KORVI_OPENED. Answers the addresses, sorted.
std::vector<std::string> opened_by_fresh_process(const std::string& test) {
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the new folder's path.
    char pattern[] = "/tmp/korvi-open-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    const fs::path root = pattern;
    const fs::path opened = root / "opened";
    const std::vector<std::string> schemes = {"https", "http", "mailto", "tel"};
    // The handler appends its first argument to the opened file, one line per address.
    write_file(root / "opener.sh",
               fmt::format("#!/bin/sh\nprintf '%s\\n' \"$1\" >> {}\n", opened.string()), true);
    std::string defaults = "[Default Applications]\n";
    std::string types;
    for (const auto& scheme : schemes) {
        // Every scheme maps to the same desktop entry; its MimeType lists all four, and Exec
        // passes the address through %u.
        defaults += fmt::format("x-scheme-handler/{}=korvi-test-opener.desktop\n", scheme);
        types += fmt::format("x-scheme-handler/{};", scheme);
    }
    write_file(root / "config/mimeapps.list", defaults);
    write_file(root / "data/applications/korvi-test-opener.desktop",
               fmt::format("[Desktop Entry]\nType=Application\nName=Opener\nExec={} %u\n"
                           "MimeType={}\nNoDisplay=true\n",
                           (root / "opener.sh").string(), types));

    // The child runs only the named test. Its DISABLED_ prefix makes gtest skip it unless
    // --gtest_also_run_disabled_tests is given. The XDG variables point the child at the handler
    // settings written above.
    auto child = shell::ChildProcess::spawn(
        {fs::read_symlink("/proc/self/exe").string(),
         {"--gtest_filter=ShellOpenInFreshProcess." + test, "--gtest_also_run_disabled_tests"},
         {{"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"KORVI_OPENED", opened.string()}},
         true});
    EXPECT_TRUE(child) << child.error();
    if (child) {
        // This blocks until the child exits; a non-zero status means its test failed, so the
        // recorded addresses may be incomplete.
        auto status = child->wait();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "the fresh process failed";
    }
    std::vector<std::string> lines;
    std::istringstream text(read_file(opened));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    fs::remove_all(root);
    return lines;
}

// In the fresh process: waits until the handler has noted `count` addresses.
void wait_for_opened(std::size_t count) {
    // The variable is set only in the fresh process, by opened_by_fresh_process.
    const fs::path opened = std::getenv("KORVI_OPENED");
    EXPECT_TRUE(pump_until(
        [&] {
            const std::string text = read_file(opened);
            // Each address is one line, so counting newlines counts handler runs; a file not yet
            // written reads as empty and counts zero.
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count;
        },
        5s))
        << "the handler was not started " << count << " times";
}

TEST(ShellOpen, OpensWithTheDesktopDefaultHandler) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under xvfb-run -a";
    // Only the one allowed address may reach the handler; none of the refused calls may open
    // anything.
    EXPECT_EQ(opened_by_fresh_process("DISABLED_OpensAndRefuses"),
              std::vector<std::string>{"https://korvi.example.org/docs?q=1"});
}

// The external-links script, through the bridge and the capability table to the real facility.
TEST(ExternalLinksScript, BlankTargetWebLinksOpenWithTheDefaultHandler) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under xvfb-run -a";
    // Six entries come from five links. The https link opens twice: once clicked directly and once
    // through its inner b element. The relative link resolves against the test page's base.
    EXPECT_EQ(
        opened_by_fresh_process("DISABLED_ClickedLinksOpen"),
        (std::vector<std::string>{
            "http://example.org/", "http://localhost:13042/help", "https://korvi.example.org/docs",
            "https://korvi.example.org/docs", "mailto:someone@example.org", "tel:12345"}));
}

TEST(ShellOpenInFreshProcess, DISABLED_ClickedLinksOpen) {
    // KORVI_OPENED is set only by opened_by_fresh_process, so other runs skip this test even when
    // disabled tests are included.
    if (std::getenv("KORVI_OPENED") == nullptr) GTEST_SKIP() << "run by ExternalLinksScript only";
    REQUIRE_APP();
    auto window = open_window(*app, "korvi-links", R"(<body>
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
    // Whether the script took the click over; the addresses opened are checked by the caller.
    const std::pair<const char*, bool> cases[] = {
        {"https", true},    {"inner", true}, {"http", true}, {"mail", true},    {"tel", true},
        {"relative", true}, {"same", false}, {"ftp", false}, {"nohref", false}, {"text", false},
    };
    // The script takes blank-target links to http, https, mailto and tel addresses, relative ones
    // included. It leaves alone a same-tab link, an ftp address, a link without href and plain
    // text.
    for (const auto& [element, taken] : cases) {
        SCOPED_TRACE(element);
        // The window listener runs after the body's; it notes the verdict, then keeps the page.
        json prevented = evaluate(*window, fmt::format(R"((function () {{
            var prevented = null;
            var keep = function (e) {{ prevented = e.defaultPrevented; e.preventDefault(); }};
            window.addEventListener('click', keep);
            document.getElementById('{}').dispatchEvent(
                new MouseEvent('click', {{ bubbles: true, cancelable: true }}));
            window.removeEventListener('click', keep);
            return prevented;
        }})())",
                                                       element));
        // prevented records whether the script's click handler called preventDefault before the
        // window listener ran.
        EXPECT_EQ(prevented, taken);
    }
    // The wait happens here because the caller reads the file only after this process exits.
    wait_for_opened(6);
    close_window(window);
}

TEST(ShellOpenInFreshProcess, DISABLED_OpensAndRefuses) {
    if (std::getenv("KORVI_OPENED") == nullptr) GTEST_SKIP() << "run by ShellOpen only";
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
    // Refused inputs: a file address, an address with the bare host x, a with option, and a
    // missing path. Each must fail with matching text.
    for (const auto& [args, error] : refused) {
        auto answer = call(*app, "shell", "open", args, window);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok) << args;
        EXPECT_NE(answer->body.get<std::string>().find(error), std::string::npos) << answer->body;
    }
    // Only the one allowed address is awaited; the caller then checks that nothing else was
    // recorded.
    wait_for_opened(1);
}

}  // namespace
