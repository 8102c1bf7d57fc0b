// The application menu shown as a GTK menu bar: one per window, built from the shared menu data.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/menu.hpp"
#include "shell/result.hpp"

namespace shell {

// A label in the menu system's form ("Cu&t": the letter after "&" is the mnemonic, "&&" is a
// literal "&") in GTK's form ("Cu_t", with literal underscores doubled).
std::string gtk_mnemonic(std::string_view label);

// Whether every accelerator of the menu can be registered.
Status check_menu(const Menu& menu);

// The menu bar for one window. Accelerators of the menu's own items are registered with the
// group, so the key combination activates the item exactly like a click; activating one calls
// `activate` with its identifier. Of the standard items only separators and the clipboard items
// are shown; the clipboard items display their shortcuts without registering them (the keys stay
// with the web view) and do nothing when chosen.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators,
                          std::function<void(const MenuEvent&)> activate);

}  // namespace shell
