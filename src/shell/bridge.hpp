// The page bridge: the road a page call takes to native code and back.
//
//   page script → "ipc" scheme request or script message → parse → invoke key → origin →
//   permission gate → dispatch (application commands or a plugin) → responder → page
//
// Every step but the WebKit glue here is a plain function of its own file (bridge_call,
// call_origin, permission_gate, bridge_dispatch, bridge_answer). The bridge script and the
// plugins' page scripts go into top-level documents only, so a cross-origin frame never sees the
// invoke key; such a frame can still post to the message channel, but without the key its calls
// are not served.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "shell/bridge_call.hpp"
#include "shell/call_origin.hpp"
#include "shell/data_channel.hpp"
#include "shell/invocation.hpp"
#include "shell/permission_gate.hpp"
#include "shell/window.hpp"

namespace shell {

class App;

inline constexpr std::string_view kIpcScheme = "ipc";

class Bridge {
  public:
    struct Counters {
        std::uint64_t scheme_calls = 0;   // scheme-form calls that parsed
        std::uint64_t message_calls = 0;  // message-form calls that parsed
        std::uint64_t channel_holds = 0;  // answers held on the data channel
    };

    // Makes the run's invoke key, registers the "ipc" scheme and sets up every later web view.
    explicit Bridge(App& app);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    const std::string& invoke_key() const { return key_; }
    const Counters& counters() const;

  private:
    struct Shared;

    void install(Window& window, WebKitUserContentManager* content);
    std::shared_ptr<Window> window_for(WebKitWebView* web_view) const;
    void on_scheme_request(WebKitURISchemeRequest* request);
    void on_scheme_body(std::shared_ptr<Window> window, WebKitURISchemeRequest* request,
                        std::string command, HeaderList headers, std::string body);
    void on_script_message(WebKitWebView* web_view, WebKitJavascriptResult* message);
    // Invoke key, origin, gate, dispatch. Returns false when the key does not match: the call is
    // not answered at all.
    bool handle(const std::shared_ptr<Window>& window, BridgeCall call,
                std::function<void(InvokeResponse)> respond);
    void keep_unanswered(WebKitWebView* web_view, WebKitURISchemeRequest* request);
    void forget(WebKitWebView* web_view);

    App& app_;
    std::string key_;
    PermissionGate gate_;
    OriginMemo origins_;
    std::shared_ptr<Shared> shared_;
    // Scheme requests with a wrong key: held unanswered, so that the page's call stays pending,
    // until their web view goes away (a bounded number per web view).
    std::map<WebKitWebView*, std::deque<GObject*>> unanswered_;
};

}  // namespace shell
