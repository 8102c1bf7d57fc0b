// The compiled capability table: the keys it grants, the two grants each carries, the scoped
// spawn grants and their scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvi/generated.hpp"

namespace {

using shell::CommandGrant;

// kExpectedKeys must stay in byte order, because the check below compares it position by position
// with the keys as the table iterates them; for example "is_always_on_top" sorts before
// "is_closable".
const std::vector<std::string> kExpectedKeys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|runtime_version",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:log|log",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:shell|kill",
    "plugin:shell|open",
    "plugin:shell|spawn",
    "plugin:shell|stdin_write",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
};

// Checks one grant; every grant in the compiled table applies to windows "main" and "korvi-*" and
// to no web view.
void expect_grant(const CommandGrant& grant, CommandGrant::Context context, const std::string& url,
                  std::optional<std::uint64_t> scope) {
    EXPECT_EQ(grant.context, context);
    EXPECT_EQ(grant.url_pattern, url);
    EXPECT_EQ(grant.windows, (std::vector<std::string>{"main", "korvi-*"}));
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_EQ(grant.scope, scope);
}

TEST(CapabilityTable, CompiledTableGrantsExactlyTheExpectedCommands) {
    const shell::CapabilityTable table = korvi::generated::capabilities();

    std::vector<std::string> keys;
    for (const auto& [key, grants] : table.allowed) keys.push_back(key);
    EXPECT_EQ(keys, kExpectedKeys);  // same set, in byte order
    // The compiled configuration has no deny entries and no global scopes, and it yields 12
    // permission entries.
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.global_scopes.empty());
    EXPECT_EQ(table.permissions.size(), 12u);

    for (const auto& [key, grants] : table.allowed) {
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), key == "plugin:shell|spawn" ? 4u : 2u);
        for (std::size_t i = 0; i < grants.size(); ++i) {
            expect_grant(grants[i],
                         i % 2 == 0 ? CommandGrant::Context::Local : CommandGrant::Context::Remote,
                         i % 2 == 0 ? "" : "http://localhost:*",
                         i < 2 ? std::nullopt : std::optional<std::uint64_t>(1));
        }
    }

    // The one command scope, id 1, is the one the last two spawn grants point at; it allows only
    // the korvi-server sidecar with any arguments. dump() writes the object's keys in sorted
    // order, which fixes the expected text.
    ASSERT_EQ(table.command_scopes.size(), 1u);
    const auto& scope = table.command_scopes.at(1);
    ASSERT_EQ(scope.allowed.size(), 1u);
    EXPECT_EQ(
        scope.allowed[0].dump(),
        R"({"args":true,"cmd":"binaries/korvi-server","name":"korvi-server","sidecar":true})");
    EXPECT_TRUE(scope.denied.empty());
}

}  // namespace
