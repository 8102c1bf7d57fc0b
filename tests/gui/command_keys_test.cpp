/*
 * Checks that every command in kGrantable reaches a handler in the shared test application and
 * answers without acting. Each command is sent with a JSON array as its arguments. Most go through
 * the facility's plugin via call(). Log is the exception: the test builds and drives its plugin by
 * hand. Menu and tray commands must answer with the fixed unsupported message, and any refusal
 * must carry a non-empty string. Afterwards the window must not be maximized, and near-miss
 * command names must find no handler.
 */
#include <gtest/gtest.h>

#include "command_test_support.hpp"
#include "shell/log_plugin.hpp"

namespace {

using namespace commands_test;

// Every platform command a page may be granted, by facility.
const std::map<std::string, std::vector<std::string>> kGrantable{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "runtime_version", "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"kill", "open", "spawn", "stdin_write"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "start_dragging",
      "theme",
      "title"}},
};

TEST(CommandKeys, EveryGrantableCommandIsAnswered) {
    REQUIRE_APP();
    auto window = open_window(*app, "keys");
    ASSERT_TRUE(window);
    shell::LogPlugin log({"unused"});  // registered by the application, not by the shell
    size_t total = 0;
    for (const auto& [facility, commands] : kGrantable) {
        for (const auto& command : commands) {
            SCOPED_TRACE(facility + "|" + command);
            ++total;
            // Arguments that are not an object: commands that read arguments refuse them before
            // acting, so nothing moves, opens or starts.
            std::optional<Answer> answer;
            if (facility == "log") {
                // The Invocation carries the command, the window, array arguments, no grants, and
                // a responder that keeps the JSON body. No events are pumped before answer is
                // checked, so the log handler must respond inside handle().
                shell::Invocation invocation{command, window, json::array(), {}, [&](auto r) {
                                                 answer = Answer{r.ok, std::get<json>(r.body), {}};
                                             }};
                ASSERT_TRUE(log.handle(invocation));
            } else {
                answer = call(*app, facility, command, json::array(), window);
            }
            // An empty optional means no plugin claimed the command, since call() returns nullopt
            // when handle() returns false.
            ASSERT_TRUE(answer) << "not a known command";
            if (facility == "menu" || facility == "tray") {
                EXPECT_EQ(answer->body,
                          fmt::format("{}.{} is not supported by this shell", facility, command));
            }
            if (!answer->ok) {
                ASSERT_TRUE(answer->body.is_string());
                EXPECT_FALSE(answer->body.get<std::string>().empty());
            }
        }
    }
    // The total catches an entry that the loops did not run: 7+4+5+1+22+8+1+4+11+4+27 = 94.
    EXPECT_EQ(total, 94u);
    // internal_toggle_maximize was among the calls; with array arguments it must not have
    // maximized the window.
    EXPECT_FALSE(gtk_window_is_maximized(window->gtk_window()));
    // Names are matched exactly, so a case change, a trailing space or a name the window facility
    // lacks each leave call() empty.
    for (const char* unknown : {"close", "Title", "title ", "set_size", "create"}) {
        EXPECT_FALSE(call(*app, "window", unknown, json::object(), window)) << unknown;
    }
    close_window(window);
}

}  // namespace
