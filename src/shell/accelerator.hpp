// Keyboard accelerators written as the menu system writes them ("CmdOrCtrl+Shift+N"), turned into
// GTK key values and modifiers.
#pragma once

#include <gdk/gdk.h>

#include <string_view>

#include "shell/result.hpp"

namespace shell {

struct Accelerator {
    guint key = 0;  // lower-case key value, as GTK matches accelerators
    GdkModifierType modifiers = GdkModifierType(0);

    bool operator==(const Accelerator&) const = default;
};

// Modifiers (any order, any case): CmdOrCtrl, CommandOrControl, Ctrl, Control, Cmd, Command,
// Super, Meta, Shift, Alt, Option. The last part is the key: one letter, digit or punctuation
// character, F1 to F24, or a named key (Enter, Space, Tab, Escape, Backspace, Delete, Insert,
// Home, End, PageUp, PageDown, Up, Down, Left, Right, Plus). On Linux "Cmd" means Control.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace shell
