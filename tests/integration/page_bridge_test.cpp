// The page bridge in the real program: the `main` window's page, served by the window's server at
// http://localhost:<port>, calls native code and posts what it saw to the fixture server; the
// test compares that with the port the program chose, its log file and its standard error.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace korvi::testing {
namespace {

using nlohmann::json;

// Runs the same calls in the scheme form, then, once a request the scheme cannot carry has moved
// the page to the message form for good, again. Between them: a GET to the scheme and one call
// with a wrong invoke key in each form.
constexpr const char* kCallsPage = R"(<!doctype html>
<html><head><title>calls</title></head><body><script>
const bridge = window.__BRIDGE_INTERNALS__;
const settle = (call) => call.then((value) => ({ok: true, value: value ?? null}),
                                   (value) => ({ok: false, value: String(value)}));
const calls = async (form) => ({
  port: await settle(bridge.invoke('get_server_port', {ignored: true})),
  version: await settle(bridge.invoke('plugin:app|version')),
  refused: await settle(bridge.invoke('plugin:window|close')),
  unknown: await settle(bridge.invoke('nope')),
  logged: await settle(bridge.invoke('plugin:log|log',
                                     {level: 3, message: `page record ${form}`, location: 'checks.js'})),
  dropped: await settle(bridge.invoke('plugin:log|log',
                                      {level: 2, message: `debug record ${form}`, location: 'checks.js'})),
});
const warnings = [];
const warn = console.warn;
console.warn = (...parts) => { warnings.push(parts.join(' ')); warn(...parts); };
(async () => {
  const seen = {pagePort: Number(location.port)};
  seen.scheme = await calls('scheme');
  const get = await fetch('ipc://localhost/get_server_port');
  seen.get = [get.status, await get.text()];

  const wrong = ['pending', 'pending'];
  fetch('ipc://localhost/get_server_port', {method: 'POST', body: '{}', headers: {
      'Content-Type': 'application/json', 'Bridge-Callback': '1', 'Bridge-Error': '2',
      'Bridge-Invoke-Key': 'wrong-scheme-key'}})
    .then(() => { wrong[0] = 'answered'; }, () => { wrong[0] = 'failed'; });
  const answered = () => { wrong[1] = 'answered'; };
  window.ipc.postMessage(JSON.stringify({cmd: 'get_server_port',
      callback: bridge.transformCallback(answered, true),
      error: bridge.transformCallback(answered, true),
      payload: {}, options: {}, __BRIDGE_INVOKE_KEY__: 'wrong-message-key'}));

  seen.moved = await settle(bridge.invoke('get_server_port', {}, {headers: {'bad header': 'x'}}));
  seen.switched = warnings.some((text) => text.includes('uses the message channel from now on'));
  seen.message = await calls('message');
  await new Promise((resolve) => setTimeout(resolve, 500));
  seen.wrongKey = wrong;
  fetch('/report', {method: 'POST', body: JSON.stringify(seen)});
})();
</script></body></html>)";

// The platform's page scripts beside the bridge: events, a drag region, a link to another site.
constexpr const char* kScriptsPage = R"(<!doctype html>
<html><head><title>scripts</title></head><body>
<div id="drag" data-bridge-drag-region style="height: 40px">drag here</div>
<a id="link" href="https://korvi.example.org/guide" target="_blank">guide</a>
<script>
const bridge = window.__BRIDGE_INTERNALS__;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test) => {
  for (let i = 0; i < 100; ++i) { if (await test()) return true; await wait(50); }
  return false;
};
const maximized = () => bridge.invoke('plugin:window|is_maximized');
const doublePress = () => document.getElementById('drag').dispatchEvent(
    new MouseEvent('mousedown', {button: 0, detail: 2, bubbles: true, cancelable: true}));
(async () => {
  const seen = {events: typeof window.__BRIDGE_EVENTS__};
  const heard = [];
  const stop = await window.__BRIDGE_EVENTS__.listen('korvi:check', (m) => heard.push(m.payload));
  await window.__BRIDGE_EVENTS__.emit('korvi:check', 'hello');
  await until(() => heard.length > 0);
  await stop();
  seen.heard = heard;

  doublePress();
  const grown = await until(async () => (await maximized()) === true);
  doublePress();
  const restored = await until(async () => (await maximized()) === false);
  seen.maximize = [grown, restored];

  const click = new MouseEvent('click', {bubbles: true, cancelable: true});
  let prevented = null;
  window.addEventListener('click', (e) => { prevented = e.defaultPrevented; e.preventDefault(); });
  document.getElementById('link').dispatchEvent(click);
  seen.linkTaken = prevented;
  fetch('/report', {method: 'POST', body: JSON.stringify(seen)});
})();
</script></body></html>)";

// Returns every newline-separated line of text that contains needle, whole and in order; an empty
// text or a needle found nowhere yields an empty vector.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Each test gets its own display with a window manager, its own install and one program run;
// report_of fills app and port, so the tests read those only after calling it.
class PageBridge : public ::testing::Test {
  protected:
    // Starts the program with the page and waits for the page's report.
    json report_of(const char* page_text, RunningApp::Env env = {},
                   std::vector<std::string> unset = {}) {
        // The page file is written into the install before the program starts, and its path
        // reaches the program only through FIXTURE_PAGE, added after any variables the caller
        // passed in env.
        const fs::path page = install.root() / "page.html";
        std::ofstream(page) << page_text;
        env.emplace_back("FIXTURE_PAGE", page.string());
        app = std::make_unique<RunningApp>(install, display, std::move(env), std::move(unset));
        const fs::path reports = install.fixture_dir() / "reports.log";
        // The page posts its report exactly once, so a non-empty reports.log means the report has
        // arrived; after 60 seconds without it the failure is recorded with standard error and the
        // log, and a null json is returned, which fails the callers' checks.
        if (!wait_until([&] { return !read_file(reports).empty(); }, 60s)) {
            ADD_FAILURE() << "no report\n" << app->standard_error() << app->log_text();
            return nullptr;
        }
        std::smatch match;
        const std::string log = app->log_text();
        // The port comes from the program's own log; if no record matches, port stays 0, which the
        // calls test rejects before comparing anything.
        if (std::regex_search(log, match, std::regex(R"(Started server on port (\d+))"))) {
            port = std::stoi(match[1]);
        }
        // Parsing without exceptions turns a malformed report into a discarded value instead of
        // throwing, so is_object or the equality check reports it as an ordinary failure.
        return json::parse(read_file(reports), nullptr, false);
    }

    XDisplay display{/*window_manager=*/true};
    Install install;
    std::unique_ptr<RunningApp> app;
    int port = 0;
};

// The page's own port, the GET to the scheme, the move to the message form and the two wrong-key
// calls are checked once; the six calls are checked once per form.
TEST_F(PageBridge, CallsFromTheServedPageInBothForms) {
    const json seen = report_of(kCallsPage);
    ASSERT_TRUE(seen.is_object()) << seen;
    ASSERT_NE(port, 0) << app->log_text();
    // ok and refused build the two shapes settle produces for a resolved or a rejected call, so
    // each expectation matches the page's JSON exactly.
    auto ok = [](json value) { return json{{"ok", true}, {"value", std::move(value)}}; };
    auto refused = [](const char* text) { return json{{"ok", false}, {"value", text}}; };

    struct Check {
        std::string pointer;
        json expected;
    };
    // The page's location port must equal the logged port because that server serves the page; the
    // wrong-key calls must still be pending after the page's 500 ms wait, so neither form answers
    // them.
    std::vector<Check> checks = {
        {"/pagePort", port},
        {"/get", {405, "only POST and OPTIONS are allowed"}},
        {"/moved", ok(port)},
        {"/switched", true},
        {"/wrongKey", {"pending", "pending"}},
    };
    for (const char* form : {"scheme", "message"}) {
        const std::string at = std::string("/") + form;
        checks.push_back({at + "/port", ok(port)});
        checks.push_back({at + "/version", ok("0.1.0")});
        checks.push_back(
            {at + "/refused", refused("Command plugin:window|close not allowed by ACL")});
        checks.push_back({at + "/unknown", refused("Command nope not found")});
        checks.push_back({at + "/logged", ok(nullptr)});
        checks.push_back({at + "/dropped", ok(nullptr)});
    }
    for (const auto& check : checks) {
        const json::json_pointer pointer(check.pointer);
        // contains is checked first because at throws on a missing pointer; a missing entry prints
        // as null in the failure message.
        EXPECT_TRUE(seen.contains(pointer) && seen.at(pointer) == check.expected)
            << check.pointer << ": " << (seen.contains(pointer) ? seen.at(pointer) : json())
            << ", expected " << check.expected;
    }

    // Page records at level 3 are written with the page's location; level 2 is below the
    // threshold.
    const std::string log = app->log_text();
    for (const char* form : {"scheme", "message"}) {
        // Exactly one line per form: the level 3 record, written with target webview:checks.js and
        // level INFO, matched against the whole line including the bracketed date and time.
        const auto lines = lines_with(log, fmt::format("page record {}", form));
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_TRUE(std::regex_match(
            lines[0], std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview:checks\.js\])"
                                 R"(\[INFO\] page record )" +
                                 std::string(form))))
            << lines[0];
    }
    // One search covers both forms, since each dropped message starts with debug record.
    EXPECT_TRUE(lines_with(log, "debug record").empty()) << log;

    // One line on standard error for each call with a wrong key, both naming the run's key.
    const auto key_lines = lines_with(app->standard_error(), "__BRIDGE_INVOKE_KEY__");
    ASSERT_EQ(key_lines.size(), 2u) << app->standard_error();
    // The expected key is any run of 20 non-space characters; the received key is whatever follows
    // "but received".
    const std::regex shape(R"(__BRIDGE_INVOKE_KEY__ expected (\S{20}) but received (\S+))");
    std::smatch first;
    std::smatch second;
    ASSERT_TRUE(std::regex_match(key_lines[0], first, shape)) << key_lines[0];
    ASSERT_TRUE(std::regex_match(key_lines[1], second, shape)) << key_lines[1];
    // Both lines name the same expected key, the run's one invoke key, while the received keys, in
    // either order, are the two the page sent.
    EXPECT_EQ(first[1], second[1]);
    EXPECT_EQ((std::set<std::string>{first[2], second[2]}),
              (std::set<std::string>{"wrong-scheme-key", "wrong-message-key"}));
}

TEST_F(PageBridge, PlatformScriptsRunBesideTheBridge) {
    // A stand-in for the default browser, found by GIO through the MIME defaults under HOME.
    const fs::path opened = install.root() / "opened";
    const fs::path browser = install.root() / "browser.sh";
    // The script appends each argument list it is run with to opened, so the file ends up holding
    // the addresses the program asked the desktop to open.
    std::ofstream(browser) << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
    // owner_all replaces the permissions with read, write and execute for the owner, which makes
    // the script runnable.
    fs::permissions(browser, fs::perms::owner_all);
    fs::create_directories(install.home() / ".local/share/applications");
    std::ofstream(install.home() / ".local/share/applications/test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    fs::create_directories(install.home() / ".config");
    std::ofstream(install.home() / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";

    // XDG_CONFIG_HOME is unset so the MIME defaults are read from HOME/.config, where
    // mimeapps.list was just written.
    const json seen = report_of(kScriptsPage, {}, {"XDG_CONFIG_HOME"});
    // events is the type of the events object; [true, true] means the first double press maximized
    // the window and the second restored it, each within its roughly five-second poll; linkTaken
    // true means a page script had already prevented the link's default when the click reached the
    // window listener.
    EXPECT_EQ(seen, json::parse(R"({"events": "object", "heard": ["hello"],
                                    "maximize": [true, true], "linkTaken": true})"));
    // Opening the link happens outside the page and after the report, so the test waits up to 10
    // seconds for the browser script to record it.
    EXPECT_TRUE(wait_until([&] { return !read_file(opened).empty(); }, 10s));
    EXPECT_EQ(read_file(opened), "https://korvi.example.org/guide\n");
}

}  // namespace
}  // namespace korvi::testing
