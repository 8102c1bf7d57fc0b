/*
 * Defines the application menu and acts on its custom item identifiers. The switch-folder, reload
 * and report-problem items run a fixed script in each focused window. visit_website opens the
 * configured site from the first window. new_window opens a window that shares the focused
 * window's server when that window has a registry entry. New windows come from the window factory
 * and are tracked in the shared AppState registry.
 */
#include "korvi/menu.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include "korvi/app_state.hpp"
#include "korvi/window_factory.hpp"
#include "shell/app.hpp"

namespace korvi {

namespace {

using shell::MenuEntry;
using shell::StandardItem;

// A window whose focus state cannot be read counts as unfocused.
bool focused(const shell::Window& window) {
    auto answer = window.is_focused();
    return answer && answer.value();
}

// Every focused window gets the script, so nothing runs when no window has focus.
void evaluate_in_focused_windows(shell::App& app, std::string_view script) {
    for (const auto& window : app.windows()) {
        if (focused(*window)) window->evaluate_script(std::string(script));
    }
}

void new_window(shell::App& app) {
    auto state = app.state<AppState>();
    // The focus scan runs under the registry lock; the factory takes it again by itself.
    std::optional<std::uint16_t> port = state->with_registry(
        [&](const AppState::Registry& registry) -> std::optional<std::uint16_t> {
            for (const auto& window : app.windows()) {
                if (!focused(*window)) continue;
                auto entry = registry.find(window->label());
                if (entry == registry.end()) return std::nullopt;
                return entry->second.port;
            }
            return std::nullopt;
        });
    (void)create_new_window_inner(app, *state, std::nullopt, port);
}

}  // namespace

std::string website_script(std::string_view website) {
    // Quotes the address as a JSON string, which is also a valid script literal; for example a"b
    // becomes "a\"b".
    return "window.open(" + nlohmann::json(std::string(website)).dump() + ", \"_blank\")";
}

shell::Result<shell::Menu> build_menu(shell::App&) {
    shell::Menu menu;
    // Only the items built with MenuEntry::item carry the identifiers that on_menu_event checks;
    // the standard items are handled by the shell.
    menu.submenus = {
        {"File",
         {MenuEntry::item("new_window", "New Window", "CmdOrCtrl+Shift+N"),
          MenuEntry::item("switch_folder", "Switch Folder\u2026", "CmdOrCtrl+O"),
          MenuEntry::separator(), MenuEntry::standard_item(StandardItem::CloseWindow)}},
        {"Edit",
         {MenuEntry::standard_item(StandardItem::Undo),
          MenuEntry::standard_item(StandardItem::Redo), MenuEntry::separator(),
          MenuEntry::standard_item(StandardItem::Cut), MenuEntry::standard_item(StandardItem::Copy),
          MenuEntry::standard_item(StandardItem::Paste),
          MenuEntry::standard_item(StandardItem::SelectAll)}},
        {"View",
         {MenuEntry::item("reload", "Reload", "CmdOrCtrl+R"), MenuEntry::separator(),
          MenuEntry::standard_item(StandardItem::ToggleFullScreen)}},
        {"Window", {MenuEntry::standard_item(StandardItem::Minimize)}},
        {"Help",
         {MenuEntry::item("report_problem", "Report a Problem\u2026"), MenuEntry::separator(),
          MenuEntry::item("visit_website", "Visit Website")}},
    };
    return menu;
}

void on_menu_event(shell::App& app, const shell::MenuEvent& event) {
    if (event.id == "switch_folder") {
        evaluate_in_focused_windows(app, kSwitchFolderScript);
    } else if (event.id == "reload") {
        evaluate_in_focused_windows(app, kReloadScript);
    } else if (event.id == "report_problem") {
        evaluate_in_focused_windows(app, kReportProblemScript);
    } else if (event.id == "visit_website") {
        auto windows = app.windows();
        // The site is opened from the first window, whether or not it has focus, and nothing
        // happens when there are no windows.
        if (!windows.empty())
            windows.front()->evaluate_script(website_script(app.config().website));
    } else if (event.id == "new_window") {
        new_window(app);
    }
}

}  // namespace korvi
