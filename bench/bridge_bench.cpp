// Page-call round trips per second through the bridge, in both transports, beside a bare
// WebKitGTK custom-scheme echo measured in the same run from the same kind of page.
//
//   xvfb-run -a bench/korvi_bridge_bench [calls per round, default 300] [rounds, default 30]
//
// A round is that many sequential awaited calls timed in the page with performance.now(); rounds
// alternate between the three subjects. Rates are medians over the rounds; each ratio is the
// median of the ratios between a bridge round and the bare round beside it. Exit status 3 when
// the scheme form falls below 0.8 of the bare echo. The bare echo runs in a plain web view (no
// bridge, no user scripts) of the same web context: a POST to echo://localhost/ping whose handler
// returns the body.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "page_calls.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"

namespace {

constexpr const char* kPage = "<!doctype html><html><body>bench</body></html>";

using korvi::testing::wait_for_load;

// Runs an async function body in the page and returns its result, or the error's text.
std::string run(WebKitWebView* web_view, const std::string& body) {
    return korvi::testing::call_async_function(web_view, body, std::chrono::minutes(10)).text;
}

// Calls per second of one round of sequential awaited calls, timed in the page.
double round_rate(WebKitWebView* web_view, const std::string& call, int calls) {
    const std::string loop = "const t0 = performance.now(); for (let i = 0; i < " +
                             std::to_string(calls) + "; ++i) { " + call +
                             " } return String(performance.now() - t0);";
    std::string elapsed = run(web_view, loop);
    double ms = std::atof(elapsed.c_str());
    if (ms <= 0) {
        std::fprintf(stderr, "round failed: %s\n", elapsed.c_str());
        std::exit(1);
    }
    return calls / (ms / 1000.0);
}

void echo_request(WebKitURISchemeRequest* request, gpointer) {
    std::string body;
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[4096];
        gsize got = 0;
        while (g_input_stream_read_all(stream, buffer, sizeof buffer, &got, nullptr, nullptr) &&
               got > 0) {
            body.append(buffer, got);
        }
        g_object_unref(stream);
    }
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* out = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(out, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(out);
    g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 30);

    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
            soup_server_message_set_status(message, 200, nullptr);
            soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, kPage,
                                             std::char_traits<char>::length(kPage));
        },
        nullptr, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::fprintf(stderr, "cannot listen: %s\n", error->message);
        return 1;
    }
    GSList* uris = soup_server_get_uris(server);
    const std::string address =
        "http://localhost:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data))) + "/";
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    shell::AppBuilder builder;
    builder.invoke_handler([](shell::Invocation& invocation) {
        if (invocation.command != "ping") return false;
        invocation.resolve(13042);
        return true;
    });
    auto app = builder.build(shell::Context{});
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    auto open = [&](const std::string& label) {
        shell::WindowConfig config;
        config.label = label;
        config.url = address;
        auto window = app.value()->create_window(config);
        if (!window) {
            std::fprintf(stderr, "%s\n", window.error().c_str());
            std::exit(1);
        }
        wait_for_load(window.value()->web_view(), nullptr);
        return window.value()->web_view();
    };
    WebKitWebView* scheme_view = open("main");
    WebKitWebView* message_view = open("korvi-1");
    // A header name that fetch refuses makes the scheme request fail: the page switches to the
    // message form for good.
    run(message_view,
        "return String(await window.__BRIDGE_INTERNALS__.invoke('ping', {}, "
        "{headers: {'bad header': 'x'}}))");

    // The same web context (and so the same helper processes) as the bridge's web views.
    WebKitWebContext* bare_context = app.value()->web_context();
    webkit_web_context_register_uri_scheme(bare_context, "echo", echo_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(bare_context), "echo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(bare_context), "echo");
    GtkWidget* bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* bare_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(bare_context));
    gtk_container_add(GTK_CONTAINER(bare_window), GTK_WIDGET(bare_view));
    gtk_widget_show_all(bare_window);
    wait_for_load(bare_view, [&] { webkit_web_view_load_uri(bare_view, address.c_str()); });

    const auto& counters = app.value()->bridge().counters();
    const auto scheme_before = counters.scheme_calls;
    const auto message_before = counters.message_calls;
    struct Subject {
        WebKitWebView* web_view;
        std::string call;
        std::vector<double> rates;
    };
    const std::string invoke = "await window.__BRIDGE_INTERNALS__.invoke('ping');";
    Subject subjects[] = {
        {bare_view,
         "const r = await fetch('echo://localhost/ping', {method: 'POST', body: '{}'}); "
         "await r.text();",
         {}},
        {scheme_view, invoke, {}},
        {message_view, invoke, {}},
    };
    // Short rounds alternate between the subjects (in turning order), so that the load of the
    // machine weighs on all alike; each bridge figure is compared with the bare round beside it.
    // The first round warms up and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            auto& subject = subjects[(round + turn) % 3];
            double rate = round_rate(subject.web_view, subject.call, calls);
            if (round > 0) subject.rates.push_back(rate);
        }
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    auto ratio = [&](const Subject& subject) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < subject.rates.size(); ++i) {
            ratios.push_back(subject.rates[i] / subjects[0].rates[i]);
        }
        return median(ratios);
    };
    const double bare = median(subjects[0].rates);
    const double scheme = median(subjects[1].rates);
    const double message = median(subjects[2].rates);
    const double scheme_ratio = ratio(subjects[1]);
    const double message_ratio = ratio(subjects[2]);

    const auto expected = static_cast<std::uint64_t>(calls) * (rounds + 1);
    if (counters.scheme_calls - scheme_before != expected ||
        counters.message_calls - message_before != expected) {
        std::fprintf(stderr, "calls took the wrong transport\n");
        return 1;
    }
    std::printf("median of %d rounds of %d calls\n", rounds, calls);
    std::printf("bare custom-scheme echo : %8.0f round trips/s\n", bare);
    std::printf("bridge, scheme form     : %8.0f round trips/s (%.2f of bare)\n", scheme,
                scheme_ratio);
    std::printf("bridge, message form    : %8.0f round trips/s (%.2f of bare)\n", message,
                message_ratio);
    std::fflush(stdout);
    std::_Exit(scheme_ratio >= 0.8 ? 0 : 3);
}
