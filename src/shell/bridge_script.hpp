// The script placed in every top-level page: the bridge with the run's invoke key and the page's
// labels.
#pragma once

#include <string>
#include <string_view>

namespace shell {

std::string bridge_script(std::string_view invoke_key, std::string_view window_label,
                          std::string_view webview_label);

}  // namespace shell
