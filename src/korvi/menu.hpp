// Korvi's application menu: what it holds, and what its own items do.
#pragma once

#include <string>
#include <string_view>

#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace shell {
class App;
}

namespace korvi {

inline constexpr std::string_view kSwitchFolderScript =
    "window.dispatchEvent(new CustomEvent('korvi:switch-folder'))";
inline constexpr std::string_view kReloadScript = "window.location.reload()";
inline constexpr std::string_view kReportProblemScript =
    "window.dispatchEvent(new CustomEvent('korvi:report-problem'))";

// window.open(<website>, "_blank"), the address quoted as a script string.
std::string website_script(std::string_view website);

// File, Edit, View, Window and Help, item by item.
shell::Result<shell::Menu> build_menu(shell::App& app);

// new_window, switch_folder, reload, report_problem and visit_website; other identifiers do
// nothing. Failures (a window that cannot be made, a script that cannot run) are ignored.
void on_menu_event(shell::App& app, const shell::MenuEvent& event);

}  // namespace korvi
