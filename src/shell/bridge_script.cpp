/*
 * Builds the script for a page: the bridge text, trimmed of trailing newlines and spaces, applied
 * to one JSON object that holds the invoke key and both labels.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "shell/bridge_js.hpp"

namespace shell {

std::string bridge_script(std::string_view invoke_key, std::string_view window_label,
                          std::string_view webview_label) {
    const nlohmann::json config = {
        {"key", invoke_key}, {"window", window_label}, {"webview", webview_label}};
    std::string script(kBridgeJs);
    while (!script.empty() && (script.back() == '\n' || script.back() == ' ')) script.pop_back();
    script.push_back('(');
    // The output is ASCII only, and invalid UTF-8 in a label is replaced instead of making the
    // dump throw.
    script.append(config.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    script.append(");\n");
    return script;
}

}  // namespace shell
