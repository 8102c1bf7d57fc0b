/*
 * Builds the fixed set of facilities every shell application gets, each as a shared Plugin. One
 * resource table is made here and handed to both the resources and image plugins, so an image id
 * answered by the image facility names an entry in the same table the resources facility manages.
 * The menu and tray facilities are placeholders: they know their command names but are
 * UnsupportedPlugin instances. The returned order is the order in which the plugins are listed,
 * with window first and the two placeholders last.
 */
#include "shell/core_plugins.hpp"

#include "shell/app_plugin.hpp"
#include "shell/event_plugin.hpp"
#include "shell/image_plugin.hpp"
#include "shell/path_plugin.hpp"
#include "shell/resources_plugin.hpp"
#include "shell/unsupported_plugin.hpp"
#include "shell/webview_plugin.hpp"
#include "shell/window_plugin.hpp"

namespace shell {

std::vector<std::shared_ptr<Plugin>> core_plugins() {
    // Shared by ResourcesPlugin and ImagePlugin below; giving each its own table would make image
    // ids unknown to the resources facility.
    auto resources = std::make_shared<ResourceTable>();
    // Menus made by the page and tray icons have no GTK counterpart in this shell: the
    // application's menu is built natively, and there is no tray.
    auto menu = std::make_shared<UnsupportedPlugin>(
        "menu", std::set<std::string, std::less<>>{"append",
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
                                                   "text"});
    // The tray placeholder lists its command names the same way as the menu one, so those names
    // are recognised by a plugin instead of being left to no handler at all.
    auto tray = std::make_shared<UnsupportedPlugin>(
        "tray", std::set<std::string, std::less<>>{
                    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                    "set_tooltip", "set_visible"});
    // The plugins are moved into the vector, so the caller becomes the only owner of the menu and
    // tray placeholders.
    return {
        std::make_shared<WindowPlugin>(),
        std::make_shared<AppPlugin>(),
        std::make_shared<EventPlugin>(),
        std::make_shared<PathPlugin>(),
        std::make_shared<WebviewPlugin>(),
        std::make_shared<ResourcesPlugin>(resources),
        std::make_shared<ImagePlugin>(resources),
        std::move(menu),
        std::move(tray),
    };
}

}  // namespace shell
