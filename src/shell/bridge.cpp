/*
 * Connects web pages to the application's command dispatch. Calls arrive in two ways. POST
 * requests on the IPC scheme have their body read at once or asynchronously and are answered with
 * an HTTP response. Messages to the script handler are answered by evaluating a script, and some
 * bodies are instead held in the data channel for a later fetch. Both paths parse into a
 * BridgeCall and meet in handle, which checks the invoke key, classifies the origin, asks the gate
 * for grants and then dispatches. Signal handlers share Bridge::Shared, whose bridge pointer the
 * destructor clears. Every answer passes through once_on_main.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <utility>

#include "shell/app.hpp"
#include "shell/bridge_answer.hpp"
#include "shell/bridge_dispatch.hpp"
#include "shell/bridge_script.hpp"
#include "shell/call_origin.hpp"
#include "shell/invoke_key.hpp"
#include "shell/main_thread.hpp"
#include "shell/panic.hpp"

namespace shell {

namespace {

// The current bridge is stored on the web context; the scheme handler looks it up there for each
// request.
constexpr const char* kBridgeKey = "shell-bridge";
// Marks a context whose IPC scheme has already been registered.
constexpr const char* kSchemeRegisteredKey = "shell-bridge-ipc-scheme";
// The number of unanswered scheme requests kept per web view; past this, the oldest one is
// released.
constexpr std::size_t kUnansweredPerWebView = 64;

// A GObject reference that may be dropped on any thread; the unref happens on the main thread.
template <class T>
std::shared_ptr<T> main_thread_ref(T* object) {
    // Takes a reference of its own, so the object stays valid until the last copy of the pointer
    // is gone, for example after an asynchronous body read.
    g_object_ref(object);
    return std::shared_ptr<T>(object, [](T* held) {
        if (on_main_thread()) {
            g_object_unref(held);
        } else {
            invoke_on_main([held] { g_object_unref(held); });
        }
    });
}

// The first answer counts; it is delivered on the main thread, whichever thread gives it.
std::function<void(InvokeResponse)> once_on_main(std::function<void(InvokeResponse)> deliver) {
    // The flag is shared by all copies of the returned function. exchange tests and sets it in one
    // atomic step, so two threads answering at once still deliver only one answer.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Held through a shared_ptr so that the closure posted to the main thread can keep the
    // deliverer alive after this function's copy has been dropped.
    auto target = std::make_shared<std::function<void(InvokeResponse)>>(std::move(deliver));
    return [done, target](InvokeResponse response) {
        if (done->exchange(true)) return;
        if (on_main_thread()) {
            (*target)(std::move(response));
        } else {
            // The response is moved into the posted closure and delivered later, from the main
            // loop.
            invoke_on_main([target, response = std::move(response)]() mutable {
                (*target)(std::move(response));
            });
        }
    };
}

void finish(WebKitURISchemeRequest* request, const SchemeAnswer& answer) {
    // g_bytes_new copies the body, because the answer is only borrowed by reference.
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!answer.content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
        // Using replace makes this the only Content-Type so far; the answer's own headers are
        // appended after it.
        soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
    }
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

HeaderList collect_headers(SoupMessageHeaders* headers) {
    HeaderList list;
    if (headers == nullptr) return list;
    list.reserve(12);  // what a fetch sends, with the bridge's own
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            // Headers are collected in the order libsoup visits them.
            static_cast<HeaderList*>(data)->emplace_back(name, value);
        },
        &list);
    return list;
}

// The command is the path with its leading slash removed and then percent-decoded. If decoding
// fails, the undecoded text is used instead.
std::string command_of(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string raw = path != nullptr ? path : "";
    if (raw.starts_with('/')) raw.erase(0, 1);
    char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    if (decoded == nullptr) return raw;
    std::string command(decoded);
    g_free(decoded);
    return command;
}

// Keeps a page from writing control characters or other bytes into the terminal.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Only printable ASCII other than backslash is kept. Everything else becomes \xNN, so a
        // tab becomes \x09. Escaping the backslash itself means a page cannot write text that
        // looks like an escape.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out += c;
        } else {
            out += fmt::format("\\x{:02x}", byte);
        }
    }
    return out;
}

// Reads what a pollable body holds already; false once it would have to wait.
bool read_available(GInputStream* body, std::string& text, GError** error) {
    // A stream that cannot be polled reports false, which sends the whole body to the asynchronous
    // reader.
    if (!G_IS_POLLABLE_INPUT_STREAM(body) ||
        !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(body))) {
        return false;
    }
    char buffer[16384];
    for (;;) {
        gssize got = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(body), buffer,
                                                              sizeof buffer, nullptr, error);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return true;
        } else {
            // WOULD_BLOCK is cleared and reported as false; the bytes read so far stay in text for
            // the asynchronous reader.
            if (g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
                g_clear_error(error);
                return false;
            }
            // Any other error also ends the read but leaves *error set, so that read_body_now can
            // report it.
            return true;
        }
    }
}

// What a request body holds at once: the whole body (empty without one), a read error, or nothing
// when the rest must be waited for; `text` then holds what was read so far. Takes the stream.
std::optional<Result<std::string>> read_body_now(GInputStream* body, std::string& text) {
    // A request with no body stream counts as a successful empty body.
    if (body == nullptr) return Result<std::string>(std::string());
    GError* error = nullptr;
    // On this path the stream is not released; ownership passes to the caller, who hands it to
    // read_body_later.
    if (!read_available(body, text, &error)) return std::nullopt;
    // The stream is released only when the read has finished here, whether or not it succeeded.
    g_object_unref(body);
    if (error != nullptr) {
        std::string message = error->message;
        g_error_free(error);
        return Result<std::string>(Error{"failed to read the request body: " + message});
    }
    return Result<std::string>(std::move(text));
}

// Reads the rest of a request body without blocking the main loop; `prefix` is what was read
// already. Takes the stream.
void read_body_later(GInputStream* body, std::string prefix,
                     std::function<void(Result<std::string>)> done) {
    struct Pending {
        std::string prefix;
        std::function<void(Result<std::string>)> done;
    };
    // A resizable memory stream collects the rest of the body. The splice flags close both the
    // source and the sink when it ends.
    GOutputStream* sink = g_memory_output_stream_new_resizable();
    // Allocated on the heap for the callback, which takes it into a unique_ptr so that it is freed
    // on both the error path and the success path.
    auto* pending = new Pending{std::move(prefix), std::move(done)};
    g_output_stream_splice_async(
        sink, body,
        GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                 G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GOutputStream* sink = G_OUTPUT_STREAM(source);
            GError* error = nullptr;
            g_output_stream_splice_finish(sink, result, &error);
            if (error != nullptr) {
                std::string message = error->message;
                g_error_free(error);
                g_object_unref(sink);
                panic::guard(
                    [&] { pending->done(Error{"failed to read the request body: " + message}); });
                return;
            }
            auto* memory = G_MEMORY_OUTPUT_STREAM(sink);
            // The prefix followed by the spliced bytes gives the whole body in its original order.
            pending->prefix.append(
                static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                g_memory_output_stream_get_data_size(memory));
            g_object_unref(sink);
            panic::guard([&] { pending->done(std::move(pending->prefix)); });
        },
        pending);
    // Drops the stream reference that was handed over by the caller.
    g_object_unref(body);
}

}  // namespace

// Holds the state the signal handlers reach. Each handler keeps a shared_ptr to it, so it can
// outlive the Bridge.
struct Bridge::Shared {
    // Cleared by the destructor; every handler checks it before calling into the bridge.
    Bridge* bridge = nullptr;
    DataChannel channel;
    Counters counters;
    // The address of the document each web view shows. The web view's own address changes as
    // soon as a navigation starts, while the previous document still runs and can still post.
    std::map<WebKitWebView*, std::string> documents;
};

Bridge::Bridge(App& app)
    : app_(app),
      key_(make_invoke_key()),
      gate_(app.context().capabilities),
      origins_({std::string(kAppScheme), std::string(kIpcScheme)}, kAppOrigin),
      shared_(std::make_shared<Shared>()) {
    // Gives the signal handlers, which see only Shared, a way back to this bridge.
    shared_->bridge = this;
    WebKitWebContext* context = app.web_context();
    // Always points at the newest bridge of this context; the scheme handler below reads it at
    // request time.
    g_object_set_data(G_OBJECT(context), kBridgeKey, this);
    // A web context takes one handler per scheme for its lifetime; later bridges of the same
    // process (tests build several applications) find the current one through the context.
    if (g_object_get_data(G_OBJECT(context), kSchemeRegisteredKey) == nullptr) {
        // The flag is set before registering, so no later bridge on this context tries a second
        // registration.
        g_object_set_data(G_OBJECT(context), kSchemeRegisteredKey, GINT_TO_POINTER(1));
        webkit_web_context_register_uri_scheme(
            context, kIpcScheme.data(),
            [](WebKitURISchemeRequest* request, gpointer data) {
                panic::guard([&] {
                    auto* bridge =
                        static_cast<Bridge*>(g_object_get_data(G_OBJECT(data), kBridgeKey));
                    // A request that arrives after the bridge has been destroyed is answered with
                    // a 500.
                    if (bridge == nullptr) {
                        finish(request, text_answer(500, std::string(kNoWebView)));
                        return;
                    }
                    bridge->on_scheme_request(request);
                });
            },
            context, nullptr);
        // The scheme is made secure and CORS-enabled so that pages from the app origin can post to
        // it across schemes.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme.data());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme.data());
    }
    app.add_web_view_hook([this](App&, Window& window, WebKitUserContentManager* content) {
        install(window, content);
    });
}

Bridge::~Bridge() {
    // Once this is null, handlers still holding Shared stop calling into the destroyed bridge.
    shared_->bridge = nullptr;
    GObject* context = G_OBJECT(app_.web_context());
    // The pointer is cleared only if it still names this bridge; a newer bridge may already have
    // replaced it.
    if (g_object_get_data(context, kBridgeKey) == this) {
        g_object_set_data(context, kBridgeKey, nullptr);
    }
    // Releases the references held on scheme requests that were never answered.
    for (auto& [web_view, requests] : unanswered_) {
        for (GObject* request : requests) g_object_unref(request);
    }
}

const Bridge::Counters& Bridge::counters() const {
    return shared_->counters;
}

void Bridge::install(Window& window, WebKitUserContentManager* content) {
    // Scripts are injected into the top frame at document start. The bridge script is added first
    // and each plugin's non-empty script after it.
    auto add_script = [content](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(bridge_script(key_, window.label(), window.label()));
    for (const auto& plugin : app_.plugins()) {
        std::string source = plugin->page_script();
        if (!source.empty()) add_script(source);
    }

    // Signal handlers hold the shared part, which outlives the bridge if a web view does.
    auto connect = [this](gpointer instance, const char* signal, GCallback callback) {
        // Each connection owns a fresh shared_ptr copy. The closure's destroy notify deletes it
        // when the handler is disconnected or the instance goes away.
        g_signal_connect_data(
            instance, signal, callback, new std::shared_ptr<Shared>(shared_),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
            GConnectFlags(0));
    };
    WebKitWebView* web_view = window.web_view();
    // The script-message signal passes only the content manager, so the web view is stored on it
    // for the handler to read back.
    g_object_set_data(G_OBJECT(content), "shell-bridge-web-view", web_view);
    connect(content, "script-message-received::ipc",
            G_CALLBACK(+[](WebKitUserContentManager* content, WebKitJavascriptResult* message,
                           std::shared_ptr<Shared>* shared) {
                auto* web_view = static_cast<WebKitWebView*>(
                    g_object_get_data(G_OBJECT(content), "shell-bridge-web-view"));
                Bridge* bridge = (*shared)->bridge;
                // A message is dropped when the bridge is gone or the view is unknown.
                if (bridge == nullptr || web_view == nullptr) return;
                panic::guard([&] { bridge->on_script_message(web_view, message); });
            }));
    // The handler name must match the "ipc" detail of the signal connected above, or messages
    // never reach that handler.
    webkit_user_content_manager_register_script_message_handler(content, kIpcScheme.data());
    connect(web_view, "load-changed",
            G_CALLBACK(+[](WebKitWebView* web_view, WebKitLoadEvent event,
                           std::shared_ptr<Shared>* shared) {
                // Only a committed load replaces the document. At that point the held channel
                // values are dropped and the document address is recorded.
                if (event != WEBKIT_LOAD_COMMITTED) return;
                // A new document cannot fetch what was held for the one before.
                (*shared)->channel.drop(web_view);
                const char* uri = webkit_web_view_get_uri(web_view);
                (*shared)->documents[web_view] = uri != nullptr ? uri : "";
            }));
    connect(web_view, "notify::uri",
            G_CALLBACK(+[](WebKitWebView* web_view, GParamSpec*, std::shared_ptr<Shared>* shared) {
                // Outside a load the address changes only within the same document (history
                // pushState, fragment navigation).
                if (webkit_web_view_is_loading(web_view)) return;
                const char* uri = webkit_web_view_get_uri(web_view);
                (*shared)->documents[web_view] = uri != nullptr ? uri : "";
            }));
    // On destroy, the channel values, the document address and the unanswered requests for this
    // view are all released.
    connect(web_view, "destroy",
            G_CALLBACK(+[](WebKitWebView* web_view, std::shared_ptr<Shared>* shared) {
                (*shared)->channel.drop(web_view);
                (*shared)->documents.erase(web_view);
                if ((*shared)->bridge != nullptr) (*shared)->bridge->forget(web_view);
            }));
}

// A linear search over the app's windows. A window that is no longer alive is skipped, so calls
// from it are refused.
std::shared_ptr<Window> Bridge::window_for(WebKitWebView* web_view) const {
    if (web_view == nullptr) return nullptr;
    for (auto& window : app_.windows()) {
        if (window->web_view() == web_view && window->alive()) return window;
    }
    return nullptr;
}

void Bridge::on_scheme_request(WebKitURISchemeRequest* request) {
    const char* method_text = webkit_uri_scheme_request_get_http_method(request);
    // A request without a method is treated as GET, which falls through to the 405 below.
    const std::string method = method_text != nullptr ? method_text : "GET";
    // The CORS preflight is answered before any window lookup or body read.
    if (method == "OPTIONS") {
        finish(request, preflight_answer());
        return;
    }
    if (method != "POST") {
        finish(request, text_answer(405, std::string(kMethodNotAllowed)));
        return;
    }
    auto window = window_for(webkit_uri_scheme_request_get_web_view(request));
    if (!window) {
        finish(request, text_answer(500, std::string(kNoWebView)));
        return;
    }
    // The command and headers are taken now so that the asynchronous path can carry them in its
    // closure.
    std::string command = command_of(request);
    HeaderList headers = collect_headers(webkit_uri_scheme_request_get_http_headers(request));
    auto on_body = [this, window](WebKitURISchemeRequest* request, std::string command,
                                  HeaderList headers, Result<std::string> body) {
        if (!body) {
            finish(request, text_answer(500, body.error()));
            return;
        }
        on_scheme_body(window, request, std::move(command), std::move(headers),
                       std::move(body.value()));
    };
    // A fetch body is in memory already; only a streamed one is waited for.
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    std::string text;
    // An empty optional means the rest of the body must be waited for; the part already read stays
    // in text.
    if (auto body = read_body_now(stream, text)) {
        on_body(request, std::move(command), std::move(headers), std::move(*body));
        return;
    }
    // The request is kept alive by held until the splice finishes and on_body answers it.
    read_body_later(stream, std::move(text),
                    [on_body, held = main_thread_ref(request), command = std::move(command),
                     headers = std::move(headers)](Result<std::string> body) mutable {
                        on_body(held.get(), std::move(command), std::move(headers),
                                std::move(body));
                    });
}

void Bridge::on_scheme_body(std::shared_ptr<Window> window, WebKitURISchemeRequest* request,
                            std::string command, HeaderList headers, std::string body) {
    // The origin check accepts an address only when the classifier can split it into parts.
    auto call = parse_scheme_call(
        std::move(command), std::move(headers),
        std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()),
        [this](const std::string& address) {
            return origins_.classify(address).parts.has_value();
        });
    // A request that cannot be parsed is answered with a 500 carrying the parse error.
    if (!call) {
        finish(request, text_answer(500, call.error()));
        return;
    }
    // The counter rises only for calls that parsed successfully.
    ++shared_->counters.scheme_calls;
    auto held = main_thread_ref(request);
    auto respond = once_on_main(
        [held](InvokeResponse response) { finish(held.get(), call_answer(response)); });
    // handle returns false only for a wrong invoke key. Such a request gets no answer and is kept,
    // with a reference, until its web view is destroyed or 64 newer ones push it out.
    if (!handle(window, std::move(call.value()), std::move(respond))) {
        keep_unanswered(window->web_view(), request);
    }
}

void Bridge::on_script_message(WebKitWebView* web_view, WebKitJavascriptResult* message) {
    auto window = window_for(web_view);
    if (!window) return;
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    // A message that is not a string is reported to the page's console and goes no further.
    if (!jsc_value_is_string(value)) {
        window->evaluate_script(console_error_script("the ipc message is not a JSON text"));
        return;
    }
    // The origin given to the parser is the committed document's address, or empty when none has
    // been recorded; the view's current address may already belong to a pending navigation.
    auto document = shared_->documents.find(web_view);
    char* text = jsc_value_to_string(value);
    auto call =
        parse_message_call(text, document != shared_->documents.end() ? document->second : "");
    g_free(text);
    if (!call) {
        window->evaluate_script(console_error_script(call.error()));
        return;
    }
    ++shared_->counters.message_calls;
    // The callback ids are copied out before the call is moved into handle.
    const std::uint32_t callback = call->callback;
    const std::uint32_t error = call->error;
    // The channel's own answers are always written into the script, so that fetching a held
    // value never holds another.
    const bool inline_only = call->command == kChannelFetchCommand;
    auto respond = once_on_main([shared = shared_, window, callback, error,
                                 inline_only](InvokeResponse response) {
        std::string script;
        // The channel is used only for successful answers to commands other than the fetch, and
        // only for bodies that goes_over_channel selects; errors are always written into the
        // script.
        if (response.ok && !inline_only && goes_over_channel(response.body)) {
            // The id is scoped to this web view; channel_script tells the page which id to fetch.
            std::uint64_t id = shared->channel.hold(window->web_view(), std::move(response.body));
            ++shared->counters.channel_holds;
            script = channel_script(id, callback, error);
        } else {
            script = callback_script(response.ok ? callback : error, response.body);
        }
        window->evaluate_script(script);  // a page that is gone cannot be answered
    });
    // The return value is ignored here, so a script message with a wrong invoke key simply gets no
    // answer.
    handle(window, std::move(call.value()), std::move(respond));
}

bool Bridge::handle(const std::shared_ptr<Window>& window, BridgeCall call,
                    std::function<void(InvokeResponse)> respond) {
    // On a mismatch, the expected key and the received one are written to stderr, the received key
    // passed through printable. Nothing is dispatched.
    if (call.invoke_key != key_) {
        std::fprintf(stderr, "%s expected %s but received %s\n", kInvokeKeyField.data(),
                     key_.c_str(), printable(call.invoke_key).c_str());
        std::fflush(stderr);
        return false;
    }
    const CallOrigin& origin = origins_.classify(call.origin);

    Invocation invocation;
    invocation.window = window;
    invocation.arguments = std::move(call.body);
    invocation.respond = std::move(respond);
    // The window label is given as both labels. A rejection is answered through respond, and the
    // call still counts as handled.
    auto admitted = gate_.check({call.command, window->label(), window->label(), origin});
    if (!admitted) {
        invocation.reject(admitted.error());
        return true;
    }
    invocation.grants = std::move(admitted.value());

    // The channel fetch is served here without dispatch. Its body must be a JSON object whose "id"
    // is an unsigned integer, and the value is looked up under this window's web view.
    if (call.command == kChannelFetchCommand) {
        const auto* arguments = std::get_if<nlohmann::json>(&invocation.arguments);
        std::optional<InvokeBody> held;
        // nlohmann stores non-negative integers as unsigned, so a negative, fractional or text id
        // fails this test and is rejected.
        if (arguments != nullptr && arguments->is_object() && arguments->contains("id") &&
            (*arguments)["id"].is_number_unsigned()) {
            held =
                shared_->channel.take(window->web_view(), (*arguments)["id"].get<std::uint64_t>());
        }
        if (held) {
            invocation.respond({true, std::move(*held)});
        } else {
            invocation.reject("the data channel holds no such value");
        }
        return true;
    }
    // Every other command goes to dispatch, together with a plugin lookup by name and the app's
    // invoke handler.
    dispatch(
        call.command, std::move(invocation),
        [this](std::string_view name) { return app_.plugin(name); }, app_.invoke_handler());
    return true;
}

void Bridge::keep_unanswered(WebKitWebView* web_view, WebKitURISchemeRequest* request) {
    // operator[] creates the view's list on its first use.
    auto& requests = unanswered_[web_view];
    requests.push_back(G_OBJECT(g_object_ref(request)));
    // The 65th request pushes out the oldest one and releases its reference.
    if (requests.size() > kUnansweredPerWebView) {
        g_object_unref(requests.front());
        requests.pop_front();
    }
}

// Releases every held request of one web view; it is called from that view's destroy handler.
void Bridge::forget(WebKitWebView* web_view) {
    auto found = unanswered_.find(web_view);
    if (found == unanswered_.end()) return;
    for (GObject* request : found->second) g_object_unref(request);
    unanswered_.erase(found);
}

}  // namespace shell
