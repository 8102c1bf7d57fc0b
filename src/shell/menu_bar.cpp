/*
 * Turns the menu data into a GTK menu bar. build_menu_bar makes one submenu per group and builds
 * each entry through own_item or standard_item, converting labels with gtk_mnemonic. All own items
 * share one callback held in a shared_ptr, which lives as long as any signal connection.
 * check_menu finds an unparsable accelerator up front, because own_item silently skips one.
 */
#include "shell/menu_bar.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "shell/accelerator.hpp"

namespace shell {

namespace {

struct ClipboardItem {
    const char* label;
    guint key;
};

// Only the clipboard items have a label and key here; every other standard item yields nothing.
std::optional<ClipboardItem> clipboard_item(StandardItem item) {
    switch (item) {
        case StandardItem::Cut:
            return ClipboardItem{"Cu&t", GDK_KEY_x};
        case StandardItem::Copy:
            return ClipboardItem{"&Copy", GDK_KEY_c};
        case StandardItem::Paste:
            return ClipboardItem{"&Paste", GDK_KEY_v};
        case StandardItem::SelectAll:
            return ClipboardItem{"Select &All", GDK_KEY_a};
        default:
            return std::nullopt;
    }
}

GtkWidget* labelled_item(std::string_view label) {
    return gtk_menu_item_new_with_mnemonic(gtk_mnemonic(label).c_str());
}

using Activate = std::function<void(const MenuEvent&)>;

GtkWidget* own_item(const MenuEntry& entry, GtkAccelGroup* accelerators,
                    const std::shared_ptr<Activate>& activate) {
    GtkWidget* item = labelled_item(entry.label);
    gtk_widget_set_sensitive(item, entry.enabled);
    if (!entry.accelerator.empty()) {
        // An accelerator that fails to parse is skipped, and the item still appears without a
        // shortcut.
        if (auto accelerator = parse_accelerator(entry.accelerator)) {
            gtk_widget_add_accelerator(item, "activate", accelerators, accelerator->key,
                                       accelerator->modifiers, GTK_ACCEL_VISIBLE);
        }
    }
    // Each connection owns one Activation, holding a copy of the shared callback and the item's
    // identifier. The destroy notify frees it when the handler is disconnected.
    struct Activation {
        std::shared_ptr<Activate> activate;
        MenuEvent event;
    };
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, Activation* activation) {
            (*activation->activate)(activation->event);
        }),
        new Activation{activate, MenuEvent{entry.id}},
        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    return item;
}

// Null for the standard items that the menu system does not show on Linux.
GtkWidget* standard_item(StandardItem which) {
    if (which == StandardItem::Separator) return gtk_separator_menu_item_new();
    auto clipboard = clipboard_item(which);
    if (!clipboard) return nullptr;
    GtkWidget* item = labelled_item(clipboard->label);
    // Only the label's displayed shortcut is set, with Control as the modifier.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), clipboard->key,
                              GDK_CONTROL_MASK);
    return item;
}

}  // namespace

std::string gtk_mnemonic(std::string_view label) {
    std::string result;
    result.reserve(label.size() + 2);
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        // Examples: "a_b" becomes "a__b", "R&&D" becomes "R&D", and "Cu&t" becomes "Cu_t". An "&"
        // as the last character has nothing after it and is kept as is.
        if (c == '_') {
            result += "__";
        } else if (c == '&' && i + 1 < label.size() && label[i + 1] == '&') {
            result += '&';
            ++i;
        } else if (c == '&' && i + 1 < label.size()) {
            result += '_';
        } else {
            result += c;
        }
    }
    return result;
}

Status check_menu(const Menu& menu) {
    for (const auto& submenu : menu.submenus) {
        for (const auto& entry : submenu.entries) {
            if (entry.kind != MenuEntry::Kind::Item || entry.accelerator.empty()) continue;
            // Returns at the first accelerator that fails, carrying the parser's error.
            if (auto parsed = parse_accelerator(entry.accelerator); !parsed) {
                return Error{parsed.error()};
            }
        }
    }
    return success();
}

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators,
                          std::function<void(const MenuEvent&)> activate) {
    auto shared_activate = std::make_shared<Activate>(std::move(activate));
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : menu.submenus) {
        GtkWidget* menu_widget = gtk_menu_new();
        // Attaches to each submenu the same group that own_item registers shortcuts with.
        gtk_menu_set_accel_group(GTK_MENU(menu_widget), accelerators);
        for (const auto& entry : submenu.entries) {
            GtkWidget* item = entry.kind == MenuEntry::Kind::Item
                                  ? own_item(entry, accelerators, shared_activate)
                                  : standard_item(entry.standard);
            // Standard items for which standard_item returns null are left out.
            if (item != nullptr) gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), item);
        }
        GtkWidget* top = labelled_item(submenu.label);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu_widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    return bar;
}

}  // namespace shell
