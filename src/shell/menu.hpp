// The application menu as data: built once by the application, shown as every window's menu bar.
#pragma once

#include <string>
#include <vector>

namespace shell {

// Ready-made items whose labels, shortcuts and actions come from the menu system.
enum class StandardItem {
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ToggleFullScreen,
    Minimize,
    Separator,
};

struct MenuEntry {
    enum class Kind { Item, Standard };
    Kind kind = Kind::Item;
    std::string id;           // items only
    std::string label;        // items only
    std::string accelerator;  // items only, in the form "CmdOrCtrl+Shift+N"; empty for none
    bool enabled = true;
    StandardItem standard = StandardItem::Separator;

    static MenuEntry item(std::string id, std::string label, std::string accelerator = {}) {
        return MenuEntry{
            Kind::Item, std::move(id),          std::move(label), std::move(accelerator),
            true,       StandardItem::Separator};
    }
    static MenuEntry standard_item(StandardItem which) {
        return MenuEntry{Kind::Standard, {}, {}, {}, true, which};
    }
    static MenuEntry separator() { return standard_item(StandardItem::Separator); }
};

struct Submenu {
    std::string label;
    std::vector<MenuEntry> entries;
};

struct Menu {
    std::vector<Submenu> submenus;
};

struct MenuEvent {
    std::string id;
};

}  // namespace shell
