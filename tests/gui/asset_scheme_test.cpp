// The front end in a real web view: the loading page, and what a fetch from it sees.
#include <gtest/gtest.h>

#include "page_calls.hpp"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "fixture_assets.hpp"
#include "korvi/generated.hpp"
#include "shell/app.hpp"
#include "shell/asset_scheme.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the main loop until `done` holds or the time is up.
using korvi::testing::pump_until;

// The value of an async function body run in the page, as JSON text; throws on a script error.
json call_in_page(WebKitWebView* web_view, const char* body) {
    // Gives up after 30 seconds. A script error's text becomes the exception message, and the
    // result text must be JSON, which the page bodies produce with JSON.stringify.
    auto outcome = korvi::testing::call_async_function(web_view, body, 30s);
    if (!outcome.finished) throw std::runtime_error("script timed out");
    if (!outcome.ok) throw std::runtime_error(outcome.text);
    return json::parse(outcome.text);
}

class FrontendScheme : public ::testing::Test {
  protected:
    // One App is built for the whole suite and shared by every test, serving the generated assets;
    // it needs a display, hence the hint to run under xvfb-run.
    static void SetUpTestSuite() {
        shell::Context context;
        context.assets = &korvi::generated::assets();
        auto built = shell::AppBuilder().build(std::move(context));
        ASSERT_TRUE(built.ok()) << built.error() << " (run under xvfb-run)";
        app_ = std::move(built.value());
    }
    static void TearDownTestSuite() { app_.reset(); }

    // A window on the application scheme, once its first page has finished loading.
    std::shared_ptr<shell::Window> open_window(const std::string& label) {
        shell::WindowConfig config;
        config.label = label;
        auto created = app_->create_window(config);
        if (!created) throw std::runtime_error(created.error());
        auto window = created.value();
        // finished lives in this stack frame; the handler is disconnected by that pointer before
        // returning, so a later load cannot write to it.
        bool finished = false;
        g_signal_connect(window->web_view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* finished) {
                             if (event == WEBKIT_LOAD_FINISHED) *finished = true;
                         }),
                         &finished);
        // pump_until runs the main loop, which is where load-changed is delivered.
        if (!pump_until([&] { return finished; })) throw std::runtime_error("page did not load");
        g_signal_handlers_disconnect_by_data(window->web_view(), &finished);
        return window;
    }

    static inline std::unique_ptr<shell::App> app_;
};

TEST_F(FrontendScheme, WindowShowsTheCentredLoadingIndicator) {
    auto window = open_window("main");
    // The first page loaded is the bare application origin.
    EXPECT_EQ(window->url(), "frontend://localhost");
    const json page = call_in_page(window->web_view(), R"(
        const spinner = document.querySelector(".loading .spinner");
        const box = spinner.getBoundingClientRect();
        return JSON.stringify({
            title: document.title,
            text: document.querySelector(".loading-text").textContent,
            busy: document.querySelector(".loading").getAttribute("aria-busy"),
            animation: getComputedStyle(spinner).animationName,
            theme: document.documentElement.dataset.theme ?? "",
            across: (box.left + box.width / 2) / innerWidth,
            down: (box.top + box.height / 2) / innerHeight,
            width: box.width,
        });)");
    EXPECT_EQ(page["title"], "Korvi");
    EXPECT_EQ(page["text"], "Opening your notes…");
    EXPECT_EQ(page["busy"], "true");
    EXPECT_EQ(page["animation"], "spin");  // the style sheet under /assets/ was applied
    // The theme depends on the desktop running the test, so either value passes.
    EXPECT_TRUE(page["theme"] == "light" || page["theme"] == "dark") << page["theme"];
    EXPECT_GT(page["width"].get<double>(), 0);
    // These are the spinner centre's position as a fraction of the viewport: 0.5 means centred,
    // and the check is tighter across than down.
    EXPECT_NEAR(page["across"].get<double>(), 0.5, 0.01);
    EXPECT_NEAR(page["down"].get<double>(), 0.5, 0.1);
}

TEST_F(FrontendScheme, FetchFromThePageSeesContentTypeAndOrigin) {
    auto window = open_window("fetch");
    const json answers = call_in_page(window->web_view(), R"(
        const answers = {};
        for (const path of ["/manifest.json", "/icons/icon-192.png", "/assets/index.js",
                            "/settings/profile"]) {
            const response = await fetch("frontend://localhost" + path);
            answers[path] = {
                status: response.status,
                type: response.headers.get("Content-Type"),
                origin: response.headers.get("Access-Control-Allow-Origin"),
                policy: response.headers.get("Content-Security-Policy"),
                size: (await response.arrayBuffer()).byteLength,
            };
        }
        const manifest = await (await fetch("/manifest.json")).json();
        answers.name = manifest.name;
        return JSON.stringify(answers);)");
    // Each path must answer 200 with this type, the app origin echoed in CORS and no
    // Content-Security-Policy; a route without a file extension is also expected as text/html.
    const std::pair<std::string, std::string> expected[] = {
        {"/manifest.json", "application/json"},
        {"/icons/icon-192.png", "image/png"},
        {"/assets/index.js", "text/javascript"},
        {"/settings/profile", "text/html"},
    };
    for (const auto& [path, type] : expected) {
        SCOPED_TRACE(path);
        const json& answer = answers.at(path);
        EXPECT_EQ(answer["status"], 200);
        EXPECT_EQ(answer["type"], type);
        EXPECT_EQ(answer["origin"], "frontend://localhost");
        // null here means the header was absent from the response.
        EXPECT_TRUE(answer["policy"].is_null());
        EXPECT_GT(answer["size"].get<int>(), 0);
    }
    // The relative fetch of /manifest.json resolves against the page's own origin.
    EXPECT_EQ(answers["name"], "Korvi");
}

TEST_F(FrontendScheme, MissingIndexPageAnswers500) {
    // Swaps in fixture assets without index.html for this one window; the real assets are restored
    // right after the page script and before the expectations.
    shell::serve_assets(app_->web_context(), &korvi_test::fixture_assets_without_index());
    auto window = open_window("bare");
    const json answers = call_in_page(window->web_view(), R"(
        const missing = await fetch("frontend://localhost/nothing/here");
        const script = await fetch("frontend://localhost/app.js");
        return JSON.stringify({
            page: document.body.textContent,
            status: missing.status,
            type: missing.headers.get("Content-Type"),
            origin: missing.headers.get("Access-Control-Allow-Origin"),
            text: await missing.text(),
            script: script.status,
        });)");
    shell::serve_assets(app_->web_context(), &korvi::generated::assets());
    // Without an index page, the window's own load shows the plain-text error body.
    EXPECT_EQ(answers["page"], "asset not found: index.html");
    EXPECT_EQ(answers["status"], 500);
    EXPECT_EQ(answers["type"], "text/plain");
    EXPECT_EQ(answers["origin"], "frontend://localhost");
    // The error names the requested path without its leading slash.
    EXPECT_EQ(answers["text"], "asset not found: nothing/here");
    // app.js is served from the fixture, so only the missing files fail.
    EXPECT_EQ(answers["script"], 200);
}

}  // namespace
