// The page bridge end to end: real windows and web views under Xvfb, pages served over http by an
// in-process server on 127.0.0.1 (addressed as localhost) and a page of the application scheme,
// calls in both transports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <libsoup/soup.h>
#include <unistd.h>
#include "page_calls.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "korvi/generated.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A platform plugin of the test's own: answers its commands with what it was given, and knows
// no command named "nope".
class ProbePlugin : public shell::Plugin {
  public:
    // The name given here is the one the bridge routes "plugin:<name>|command" calls by, and the
    // one the builder checks for clashes; the tests build probes named "probe", "window", "twice"
    // and "other".
    explicit ProbePlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    // The script records the type of the bridge's invoke at the moment it runs. kPage's head
    // script copies that value into __seenAtLoad, and the first test expects "function", so plugin
    // scripts run after the bridge exists and before the page's own scripts.
    std::string page_script() const override {
        return "window.__pluginScriptSaw = typeof window.__BRIDGE_INTERNALS__.invoke;";
    }
    // Returning false for "nope" is what turns a granted call into "Command nope not found". Every
    // other command resolves at once with the bare command name ("version", not
    // "plugin:probe|version"), the calling window's label and one entry per grant.
    bool handle(shell::Invocation& invocation) override {
        if (invocation.command == "nope") return false;
        json grants = json::array();
        for (const auto& grant : invocation.grants) {
            // Each grant becomes {local, scope}: local is true only for Context::Local, and scope
            // is null when the grant has none. For example, spawn is expected to give
            // [{"local":false,"scope":null},{"local":false,"scope":1}].
            grants.push_back({{"local", grant.context == shell::CommandGrant::Context::Local},
                              {"scope", grant.scope ? json(*grant.scope) : json()}});
        }
        // An invocation without a window reports an empty label rather than null.
        invocation.resolve({{"command", invocation.command},
                            {"window", invocation.window ? invocation.window->label() : ""},
                            {"grants", grants}});
        return true;
    }

  private:
    std::string name_;
};

// Byte i is i mod 251, so values run 0..250 and then start again: index 251 is 0, and index 4095
// is 4095 - 16*251 = 79. The big_bytes answer and the expected values both come from this
// function, so the comparison checks the full sequence.
std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

// The application's own commands, as the application registers them.
bool test_commands(shell::App& app, shell::Invocation& invocation) {
    // Returning false hands the command on, and the page then sees "Command <name> not found".
    // That is the expected answer for no_such_command.
    const std::string& command = invocation.command;
    // Answers 13042 whatever the arguments are. The tests use it as a plain call that every page
    // may make and to count transports.
    if (command == "get_server_port") {
        invocation.resolve(13042);
    } else if (command == "echo") {
        // Raw byte arguments arrive as a byte vector and anything else arrives as JSON. The kind
        // field lets the tests see this: typed arrays come as bytes in scheme form but as JSON
        // arrays in message form.
        if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&invocation.arguments)) {
            invocation.resolve({{"kind", "bytes"}, {"value", *bytes}});
        } else {
            invocation.resolve({{"kind", "json"}, {"value", std::get<json>(invocation.arguments)}});
        }
    } else if (command == "big_json") {
        json numbers = json::array();
        // 3000 numbers make an answer large enough that, in message form, it is held and fetched
        // over the scheme, as the counters in CallsInBothTransports expect.
        for (int i = 0; i < 3000; ++i) numbers.push_back(i);
        invocation.resolve(numbers);
    } else if (command == "small_bytes") {
        invocation.resolve_bytes({1, 2, 255});
    } else if (command == "big_bytes") {
        invocation.resolve_bytes(pattern_bytes(4096));
    } else if (command == "fail") {
        invocation.reject("it failed");
    } else if (command == "from_worker") {
        // The lambda captures the invocation by copy, so it can still resolve after this handler
        // has returned true. The page must receive the answer given later on the worker.
        app.tasks().post([invocation] { invocation.resolve("answered on a worker"); });
    } else {
        return false;
    }
    return true;
}

// The head script runs while the page is parsed, so __seenAtLoad shows what the bridge and the
// plugin script left before any of the page's own code ran.
constexpr const char* kPage = R"(<!doctype html><html><head><title>fixture</title>
<script>window.__seenAtLoad = [typeof window.__BRIDGE_INTERNALS__, window.__pluginScriptSaw];</script>
</head><body>fixture</body></html>)";

// The inner document reports back whether the bridge reached it.
constexpr const char* kFramePage = R"(<!doctype html><html><body><script>
window.addEventListener('message', (event) => { window.__frameSaw = event.data; });
</script><iframe src="http://127.0.0.1:{port}/inner"></iframe></body></html>)";
constexpr const char* kInnerPage = R"(<!doctype html><html><body><script>
parent.postMessage([typeof window.isBridge, typeof window.__BRIDGE_INTERNALS__], '*');
</script></body></html>)";

// Only the first "{port}" is replaced; 6 is the length of that marker. Text without the marker
// comes back unchanged.
std::string replace_port(std::string text, unsigned port) {
    auto at = text.find("{port}");
    if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
    return text;
}

class BridgeTest : public ::testing::Test {
  protected:
    // One server and one App serve the whole suite. Windows are found again by label, so tests
    // that open the same label share one page and whatever transport form it has reached.
    static void SetUpTestSuite() {
        server_ = soup_server_new(nullptr, nullptr);
        // The handler is registered for every path. Any path not singled out below is answered
        // with kPage and status 200.
        soup_server_add_handler(
            server_, nullptr,
            [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
                std::string body = kPage;
                auto* headers = soup_server_message_get_response_headers(message);
                if (std::string_view(path) == "/csp") {
                    // Blocks every connection but the page's own: the ipc scheme fails.
                    soup_message_headers_append(headers, "Content-Security-Policy",
                                                "connect-src 'self'");
                } else if (std::string_view(path) == "/frame") {
                    // port_ is read when a request arrives, and it is set right after listening
                    // starts below, so it is filled in before any page can be fetched.
                    body = replace_port(kFramePage, port_);
                } else if (std::string_view(path) == "/inner") {
                    body = kInnerPage;
                }
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY,
                                                 body.data(), body.size());
            },
            nullptr, nullptr);
        GError* error = nullptr;
        ASSERT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
        GSList* uris = soup_server_get_uris(server_);
        // The port is taken from the first URI the server reports, and the URI list is freed right
        // after.
        port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

        shell::Context context;
        // The name "Bridge Test" and the version "9.8.7" are what plugin:app|name and
        // plugin:app|version are expected to return.
        context.config.identity = {"Bridge Test", "9.8.7", "example.korvi.bridge-test"};
        // The application's table, with keys for the probe (granted as the app and shell keys
        // are) and for a facility that is not registered.
        context.capabilities = korvi::generated::capabilities();
        auto& allowed = context.capabilities.allowed;
        // Each probe key copies an existing entry's permission. nope and absent|x are granted so
        // their failures show the lookup errors ("not found") instead of the ACL refusal. spawn
        // reuses the shell spawn entry, for which two grants are expected.
        allowed["plugin:probe|version"] = allowed.at("plugin:app|version");
        allowed["plugin:probe|nope"] = allowed.at("plugin:app|version");
        allowed["plugin:probe|spawn"] = allowed.at("plugin:shell|spawn");
        allowed["plugin:absent|x"] = allowed.at("plugin:app|version");
        shell::AppBuilder builder;
        builder.plugin(std::make_shared<ProbePlugin>("probe"));
        // The lambda reads app_ at call time, so it sees the App stored just below; no page can
        // call before build returns.
        builder.invoke_handler(
            [](shell::Invocation& invocation) { return test_commands(*app_, invocation); });
        auto built = builder.build(std::move(context));
        ASSERT_TRUE(built) << built.error();
        app_ = built.value().release();
    }

    // Pages are addressed as localhost, never 127.0.0.1. The gate admits the first and refuses the
    // second, and the frame test relies on the two being different origins.
    static std::string served(const std::string& path) {
        return "http://localhost:" + std::to_string(port_) + path;
    }

    static void pump_until(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = 15s) {
        korvi::testing::pump_until(done, limit);
    }

    // Runs an async function body in the page; returns {"ok": bool, "value": ...}, with
    // ArrayBuffers as {"bytes": [...]}.
    static json run(shell::Window& window, const std::string& body) {
        // The body runs inside an async arrow, so it may use await and return. plain turns an
        // ArrayBuffer into {bytes:[...]} and an Error into "Error: <message>". A thrown value
        // becomes {ok:false}, so a hook throwing Error('no') reads {"ok":false,"value":"Error:
        // no"}.
        const std::string wrapped =
            "const plain = (v) => v instanceof ArrayBuffer ? {bytes: Array.from(new "
            "Uint8Array(v))} : (v instanceof Error ? 'Error: ' + v.message : v);\n"
            "try { const value = await (async () => {" +
            body +
            "})(); return JSON.stringify({ok: true, value: plain(value)}); }\n"
            "catch (failure) { return JSON.stringify({ok: false, value: plain(failure)}); }";
        auto outcome = korvi::testing::call_async_function(window.web_view(), wrapped);
        // A script that never settles reports "timed out", and a script that fails in the view
        // reports its error text; both take the same {ok:false} shape as a rejected call.
        if (!outcome.finished) return {{"ok", false}, {"value", "timed out"}};
        if (!outcome.ok) return {{"ok", false}, {"value", outcome.text}};
        // Parsing without exceptions gives a discarded value on bad text, so a failing test shows
        // a mismatch instead of throwing.
        return json::parse(outcome.text, nullptr, false);
    }

    static json invoke(shell::Window& window, const std::string& arguments) {
        // The arguments are pasted into the script as source, so callers pass JavaScript such as
        // "'echo', {a: 1}".
        return run(window, "return await window.__BRIDGE_INTERNALS__.invoke(" + arguments + ");");
    }

    static std::shared_ptr<shell::Window> open(const std::string& label, const std::string& url,
                                               const char* html_base = nullptr) {
        // When the label already has a window, that window is returned as it is, without loading
        // url or html_base again.
        if (auto existing = app_->window(label)) return existing;
        shell::WindowConfig config;
        config.label = label;
        config.url = url;
        auto window = app_->create_window(config);
        EXPECT_TRUE(window) << window.error();
        if (!window) return nullptr;
        WebKitWebView* web_view = window.value()->web_view();
        // A null action only waits: create_window has already started loading url.
        EXPECT_TRUE(korvi::testing::wait_for_load(web_view,
                                                  nullptr));  // the first load has started already
        if (html_base != nullptr) {
            EXPECT_TRUE(korvi::testing::wait_for_load(
                web_view, [&] { webkit_web_view_load_html(web_view, kPage, html_base); }));
        }
        return window.value();
    }

    // Moves a page to the message form for good: the scheme request fails (a header name that
    // fetch refuses) and the call is sent again as a message.
    static void force_message_form(shell::Window& window) {
        // Exactly one message call must follow the rejected scheme request. That shows the call
        // was sent again as a message and answered correctly.
        const auto before = app_->bridge().counters().message_calls;
        json answer = invoke(window, "'get_server_port', {}, {headers: {'bad header': 'x'}}");
        EXPECT_EQ(answer, json({{"ok", true}, {"value", 13042}}));
        EXPECT_EQ(app_->bridge().counters().message_calls, before + 1);
    }

    static inline shell::App* app_ = nullptr;  // lives for the whole run, like the application
    static inline SoupServer* server_ = nullptr;
    static inline unsigned port_ = 0;
};

// A bridge property counts as writable unless its descriptor says writable is false, so the
// expected empty list means none of the named properties can be reassigned. The null assignment
// then leaves invoke a function. convertFileSrc percent-encodes the whole path, including space,
// slash, colon and bar.
TEST_F(BridgeTest, PageSeesTheBridgeBeforeItsOwnScriptsAndCannotReplaceIt) {
    auto window = open("main", served("/"));
    ASSERT_TRUE(window);
    json seen = run(*window, R"(
        const bridge = window.__BRIDGE_INTERNALS__;
        const names = ['metadata', 'invoke', 'transformCallback', 'unregisterCallback',
                       'runCallback', 'convertFileSrc', 'postMessage', 'ipc'];
        const writable = names.filter((name) =>
            Object.getOwnPropertyDescriptor(bridge, name).writable !== false);
        for (const name of ['isBridge', '__BRIDGE_INTERNALS__']) {
            if (Object.getOwnPropertyDescriptor(window, name).writable !== false) writable.push(name);
        }
        bridge.invoke = null;  // ignored outside strict mode
        return {
            seenAtLoad: window.__seenAtLoad,
            isBridge: window.isBridge,
            plugins: bridge.plugins,
            window: bridge.metadata.currentWindow.label,
            webview: bridge.metadata.currentWebview.label,
            writable: writable,
            invoke: typeof bridge.invoke,
            asset: bridge.convertFileSrc('a b/c.png'),
            ipc: bridge.convertFileSrc('plugin:window|start_dragging', 'ipc'),
            unknownCallback: bridge.runCallback(12345, 'x') === undefined,
        };)");
    EXPECT_EQ(seen["value"], json::parse(R"({
        "seenAtLoad": ["object", "function"], "isBridge": true, "plugins": {},
        "window": "main", "webview": "main", "writable": [], "invoke": "function",
        "asset": "asset://localhost/a%20b%2Fc.png",
        "ipc": "ipc://localhost/plugin%3Awindow%7Cstart_dragging", "unknownCallback": true})"))
        << seen;
}

TEST_F(BridgeTest, CallsInBothTransports) {
    // A label used by no other test, so the page's switch to message form in the second pass
    // reaches no other test.
    const std::string kLabel = "korvi-1760000000010";
    json big_json = json::array();
    for (int i = 0; i < 3000; ++i) big_json.push_back(i);
    const json big_bytes = {{"bytes", pattern_bytes(4096)}};
    auto expect_value = [](const json& value) { return json{{"ok", true}, {"value", value}}; };
    auto expect_json = [](const std::string& text) { return json::parse(text); };
    const std::string window_field = "\"window\":\"" + kLabel + "\"";

    // A null message answer means the message form answers as the scheme form does.
    struct Case {
        std::string call;  // the arguments of invoke
        json scheme;       // the answer in scheme form
        json message;      // in message form, where it differs
    };
    const std::vector<Case> cases = {
        {"'get_server_port', {ignored: true}", expect_json(R"({"ok":true,"value":13042})"), {}},
        {"'plugin:probe|version'",
         expect_json(R"({"ok":true,"value":{"command":"version",)" + window_field +
                     R"(,"grants":[{"local":false,"scope":null}]}})"),
         {}},
        {"'plugin:probe|spawn'",
         expect_json(R"({"ok":true,"value":{"command":"spawn",)" + window_field +
                     R"(,"grants":[{"local":false,"scope":null},{"local":false,"scope":1}]}})"),
         {}},
        {"'plugin:probe|nope'",
         expect_json(R"({"ok":false,"value":"Command nope not found"})"),
         {}},
        {"'plugin:absent|x'", expect_json(R"({"ok":false,"value":"plugin absent not found"})"), {}},
        // The core facilities answer behind the same gate.
        {"'plugin:app|version'", expect_json(R"({"ok":true,"value":"9.8.7"})"), {}},
        {"'plugin:app|name'", expect_json(R"({"ok":true,"value":"Bridge Test"})"), {}},
        {"'plugin:window|close'",
         expect_json(R"({"ok":false,"value":"Command plugin:window|close not allowed by ACL"})"),
         {}},
        {"'plugin:nowhere|x'",
         expect_json(R"({"ok":false,"value":"Command plugin:nowhere|x not allowed by ACL"})"),
         {}},
        {"'no_such_command'",
         expect_json(R"({"ok":false,"value":"Command no_such_command not found"})"),
         {}},
        {"'fail'", expect_json(R"({"ok":false,"value":"it failed"})"), {}},
        {"'from_worker'", expect_json(R"({"ok":true,"value":"answered on a worker"})"), {}},
        // Header values that are not text go as text, as fetch sends them.
        {"'get_server_port', {}, {headers: {'X-Count': 1, 'X-Flag': true}}",
         expect_json(R"({"ok":true,"value":13042})"),
         {}},
        // Arguments of every kind.
        {"'echo', {a: 1, nested: {b: [1, 'x', null]}}",
         expect_json(
             R"({"ok":true,"value":{"kind":"json","value":{"a":1,"nested":{"b":[1,"x",null]}}}})"),
         {}},
        {"'echo', new Map([['k', 1], ['m', new Map([['n', true]])]])",
         expect_json(R"({"ok":true,"value":{"kind":"json","value":{"k":1,"m":{"n":true}}}})"),
         {}},
        {"'echo', {bytes: new Uint8Array([1, 2]), buffer: new Uint8Array([3]).buffer, "
         "hooked: {toIPC() { return 'converted'; }}}",
         expect_json(R"({"ok":true,"value":{"kind":"json","value":)"
                     R"({"bytes":[1,2],"buffer":[3],"hooked":"converted"}}})"),
         {}},
        {"'echo', new Uint8Array([1, 2, 255])",
         expect_json(R"({"ok":true,"value":{"kind":"bytes","value":[1,2,255]}})"),
         expect_json(R"({"ok":true,"value":{"kind":"json","value":[1,2,255]}})")},
        {"'echo', new Uint16Array([258]).buffer",
         expect_json(R"({"ok":true,"value":{"kind":"bytes","value":[2,1]}})"),
         expect_json(R"({"ok":true,"value":{"kind":"json","value":[2,1]}})")},
        {"'echo', new DataView(new Uint8Array([9, 8, 7]).buffer, 1)",
         expect_json(R"({"ok":true,"value":{"kind":"bytes","value":[8,7]}})"),
         expect_json(R"({"ok":true,"value":{"kind":"json","value":[8,7]}})")},
        {"'echo', [1, 2, 3]",
         expect_json(R"({"ok":true,"value":{"kind":"bytes","value":[1,2,3]}})"),
         expect_json(R"({"ok":true,"value":{"kind":"json","value":[1,2,3]}})")},
        // Answers of every kind; the large ones take the data channel in message form.
        {"'small_bytes'", expect_json(R"({"ok":true,"value":{"bytes":[1,2,255]}})"), {}},
        {"'big_json'", expect_value(big_json), {}},
        {"'big_bytes'", expect_value(big_bytes), {}},
    };

    auto window = open(kLabel, served("/"));
    ASSERT_TRUE(window);
    const auto& counters = app_->bridge().counters();
    // The same cases run twice on one page: first in scheme form, then after force_message_form,
    // and the page stays in message form. The counters are read after the switch, so the call that
    // forces it is not counted.
    for (bool message_form : {false, true}) {
        if (message_form) force_message_form(*window);
        for (const auto& c : cases) {
            SCOPED_TRACE((message_form ? "message form: " : "scheme form: ") + c.call);
            const auto scheme_before = counters.scheme_calls;
            const auto message_before = counters.message_calls;
            const auto holds_before = counters.channel_holds;
            json expected = message_form && !c.message.is_null() ? c.message : c.scheme;
            EXPECT_EQ(invoke(*window, c.call), expected);
            // Large answers are recognised by their exact call text, so renaming those cases
            // changes the expected counts.
            bool large = c.call == "'big_json'" || c.call == "'big_bytes'";
            // A large answer in message form is held and fetched over the scheme.
            EXPECT_EQ(counters.scheme_calls - scheme_before, message_form ? (large ? 1u : 0u) : 1u);
            EXPECT_EQ(counters.message_calls - message_before, message_form ? 1u : 0u);
            EXPECT_EQ(counters.channel_holds - holds_before, message_form && large ? 1u : 0u);
        }
    }
}

// Arguments that cannot be sent fail that call only, in both forms; the page keeps its form.
TEST_F(BridgeTest, ArgumentsThatCannotBeSentRejectThatCallOnly) {
    // Neither bad argument reaches the application: the cyclic object fails in JSON.stringify and
    // the hook throws before sending. Only the good call is counted, and in the form the page
    // already had.
    auto window = open("korvi-1760000000020", served("/"));
    ASSERT_TRUE(window);
    const auto& counters = app_->bridge().counters();
    const std::string cyclic = "'echo', (() => { const o = {}; o.self = o; return o; })()";
    const std::string hook = "'echo', {toIPC() { throw new Error('no'); }}";
    for (bool message_form : {false, true}) {
        SCOPED_TRACE(message_form ? "message form" : "scheme form");
        if (message_form) force_message_form(*window);
        const auto scheme_before = counters.scheme_calls;
        const auto message_before = counters.message_calls;
        EXPECT_EQ(
            invoke(*window, cyclic),
            json({{"ok", false},
                  {"value", "TypeError: JSON.stringify cannot serialize cyclic structures."}}));
        EXPECT_EQ(invoke(*window, hook), json({{"ok", false}, {"value", "Error: no"}}));
        EXPECT_EQ(invoke(*window, "'get_server_port'"), json({{"ok", true}, {"value", 13042}}));
        EXPECT_EQ(counters.scheme_calls - scheme_before, message_form ? 0u : 1u);
        EXPECT_EQ(counters.message_calls - message_before, message_form ? 1u : 0u);
    }
}

TEST_F(BridgeTest, GateDecidesByWindowLabelAndOrigin) {
    struct Case {
        std::string label;
        std::string url;
        const char* html_base;
        bool admitted;
    };
    const Case cases[] = {
        {"main", served("/"), nullptr, true},
        {"korvi-1760000000000", "", "frontend://localhost/", true},  // local origin
        {"korvi-1760000000001", "http://127.0.0.1:" + std::to_string(port_) + "/", nullptr, false},
        {"settings", served("/"), nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // With an empty url the window first loads the served page, and open then reloads kPage
        // under html_base. A label opened earlier is reused as it is.
        auto window = open(c.label, c.url.empty() ? served("/") : c.url, c.html_base);
        ASSERT_TRUE(window);
        json answer = invoke(*window, "'plugin:probe|version'");
        if (c.admitted) {
            EXPECT_EQ(answer["ok"], true) << answer;
            // A local grant is expected exactly for the page loaded under html_base.
            bool local = c.html_base != nullptr;
            EXPECT_EQ(answer["value"]["grants"],
                      json::parse(local ? R"([{"local":true,"scope":null}])"
                                        : R"([{"local":false,"scope":null}])"));
        } else {
            EXPECT_EQ(answer, json({{"ok", false},
                                    {"value", "Command plugin:probe|version not allowed by ACL"}}));
        }
        // The application's own commands pass from every page.
        EXPECT_EQ(invoke(*window, "'get_server_port'"), json({{"ok", true}, {"value", 13042}}));
    }
}

// Calls go to one plugin of a name; a second one, or one taking a core facility's name, would sit
// beside it unasked.
TEST_F(BridgeTest, APluginNameIsTakenOnlyOnce) {
    // Setup must have succeeded for the suite to be in a known state. Each case builds a separate
    // App with an empty Context; "window" clashes with a core facility, and the second "twice"
    // clashes with the first, and the error names the name that clashed.
    ASSERT_TRUE(app_);
    struct Case {
        std::vector<const char*> names;
        const char* taken;
    };
    const Case cases[] = {{{"window"}, "window"}, {{"twice", "other", "twice"}, "twice"}};
    for (const auto& c : cases) {
        shell::AppBuilder builder;
        for (const char* name : c.names) builder.plugin(std::make_shared<ProbePlugin>(name));
        auto built = builder.build(shell::Context{});
        ASSERT_FALSE(built) << c.taken;
        EXPECT_EQ(built.error(), fmt::format("a plugin named {} is registered already", c.taken));
    }
}

TEST_F(BridgeTest, SchemeAnswersOtherMethodsAndMalformedRequests) {
    auto window = open("main", served("/"));
    ASSERT_TRUE(window);
    // A GET without a body and a PUT are both answered 405. A POST with callback headers but no
    // key is answered 500. None of the three answers carries a Bridge-Response header.
    json answers = run(*window, R"(
        const read = async (response) => [response.status, response.headers.get('Content-Type'),
                                           response.headers.get('Bridge-Response'), await response.text()];
        const address = 'ipc://localhost/get_server_port';
        return [
            await read(await fetch(address)),
            await read(await fetch(address, {method: 'PUT', body: 'x'})),
            await read(await fetch(address, {method: 'POST', body: '{}',
                headers: {'Content-Type': 'application/json', 'Bridge-Callback': '1', 'Bridge-Error': '2'}})),
        ];)");
    EXPECT_EQ(answers["value"],
              json::parse(R"([[405, "text/plain", null, "only POST and OPTIONS are allowed"],
                              [405, "text/plain", null, "only POST and OPTIONS are allowed"],
                              [500, "text/plain", null, "missing Bridge-Invoke-Key header"]])"))
        << answers;

    // A message that does not parse is answered with an error on the page's console only.
    json logged = run(*window, R"(
        const errors = [];
        const original = console.error;
        console.error = (text) => errors.push(text);
        window.ipc.postMessage('{not json');
        window.ipc.postMessage(JSON.stringify({cmd: 'get_server_port'}));
        await new Promise((resolve) => {
            const poll = setInterval(() => {
                if (errors.length >= 2) { clearInterval(poll); resolve(); }
            }, 10);
        });
        console.error = original;
        return errors;)");
    // Exactly two entries are required, so an extra console error also fails the test.
    ASSERT_EQ(logged["value"].size(), 2u) << logged;
    EXPECT_NE(logged["value"][0].get<std::string>().find("parse error"), std::string::npos);
    EXPECT_EQ(logged["value"][1], "the message has no unsigned 32-bit field `callback`");
}

// Captures what is written to standard error meanwhile.
class StderrCapture {
  public:
    // stderr is flushed before the redirect so earlier buffered output is not captured. fd 2 is
    // saved with dup first so restore can put it back, then pointed at a temporary file.
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { restore(); }
    // Each call flushes and rereads from the start, so it returns everything captured so far.
    // pump_until relies on this when it polls text repeatedly.
    std::string text() {
        std::fflush(stderr);
        std::fseek(file_, 0, SEEK_SET);
        std::string out;
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, file_))
            out.append(buffer, got);
        return out;
    }
    // saved_ is reset to -1, so a second call, as from the destructor after an explicit restore,
    // does nothing.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }

  private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// Only lines starting with the key marker are kept, so other output written to standard error
// meanwhile does not affect the comparison.
std::vector<std::string> key_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("__BRIDGE_INVOKE_KEY__")) lines.push_back(line);
    }
    return lines;
}

TEST_F(BridgeTest, CallsWithAWrongKeyStayPendingWithOneLineOnStandardError) {
    auto window = open("main", served("/"));
    ASSERT_TRUE(window);
    // The expected line holds the bridge's real key, so it is built at run time from invoke_key().
    const std::string expected_line = "__BRIDGE_INVOKE_KEY__ expected " +
                                      app_->bridge().invoke_key() + " but received not-the-key";
    struct Case {
        const char* name;
        const char* send;  // starts a call with a wrong key; sets window.__wrong when answered
    };
    const Case cases[] = {
        {"scheme form", R"(
            fetch('ipc://localhost/get_server_port', {method: 'POST', body: '{}', headers: {
                'Content-Type': 'application/json', 'Bridge-Callback': '1', 'Bridge-Error': '2',
                'Bridge-Invoke-Key': 'not-the-key'}})
            .then(() => { window.__wrong = 'answered'; }, () => { window.__wrong = 'failed'; });)"},
        {"message form", R"(
            const bridge = window.__BRIDGE_INTERNALS__;
            const settle = () => { window.__wrong = 'answered'; };
            window.ipc.postMessage(JSON.stringify({cmd: 'get_server_port',
                callback: bridge.transformCallback(settle, true),
                error: bridge.transformCallback(settle, true), payload: {}, options: {},
                __BRIDGE_INVOKE_KEY__: 'not-the-key'}));)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture capture;
        // The result is ignored: the script only starts the wrong call and sets __wrong to
        // 'pending'. Settling the call would change it to 'answered' or 'failed'.
        run(*window, std::string("window.__wrong = 'pending';") + c.send);
        // A later good call is answered, so the wrong one has been read by then.
        pump_until([&] { return !key_lines(capture.text()).empty(); });
        EXPECT_EQ(invoke(*window, "'get_server_port'"), json({{"ok", true}, {"value", 13042}}));
        std::string captured = capture.text();
        // The capture is ended before the checks, so only the bridge's output during the calls is
        // compared.
        capture.restore();
        EXPECT_EQ(key_lines(captured), std::vector<std::string>{expected_line}) << captured;
        // 'pending' means neither the fetch handlers nor the message callbacks ran: the wrong-key
        // call got no answer at all.
        EXPECT_EQ(run(*window, "return window.__wrong")["value"], "pending");
    }
}

TEST_F(BridgeTest, PageWhoseContentRulesBlockTheSchemeUsesMessagesForEverything) {
    // The /csp page's connect-src 'self' rule blocks the ipc scheme, so every call here goes as a
    // message.
    auto window = open("korvi-1760000000002", served("/csp"));
    ASSERT_TRUE(window);
    const auto& counters = app_->bridge().counters();
    const auto scheme_before = counters.scheme_calls;
    const auto holds_before = counters.channel_holds;
    EXPECT_EQ(invoke(*window, "'get_server_port'"), json({{"ok", true}, {"value", 13042}}));
    json big = invoke(*window, "'big_bytes'");
    EXPECT_EQ(big, json({{"ok", true}, {"value", {{"bytes", pattern_bytes(4096)}}}}));
    EXPECT_EQ(invoke(*window, "'plugin:window|close'"),
              json({{"ok", false}, {"value", "Command plugin:window|close not allowed by ACL"}}));
    // Even big_bytes adds no scheme call here; its held answer shows only as one more channel
    // hold. The refused close call still gets the ACL error as a message.
    EXPECT_EQ(counters.scheme_calls, scheme_before);  // nothing came over the scheme
    EXPECT_EQ(counters.channel_holds, holds_before + 1);
}

TEST_F(BridgeTest, FramesOfOtherOriginsGetNoBridge) {
    auto window = open("korvi-1760000000003", served("/frame"));
    ASSERT_TRUE(window);
    // The inner frame posts its report some time after the outer page has loaded, so the test
    // waits until __frameSaw is an array.
    pump_until([&] { return run(*window, "return window.__frameSaw")["value"].is_array(); });
    EXPECT_EQ(run(*window, "return window.__frameSaw")["value"],
              json::parse(R"(["undefined", "undefined"])"));
    // The outer page keeps its bridge, so the frame's "undefined" results come from the origin
    // check and not from a bridge missing everywhere.
    EXPECT_EQ(run(*window, "return typeof window.__BRIDGE_INTERNALS__.invoke")["value"],
              "function");
}

}  // namespace
