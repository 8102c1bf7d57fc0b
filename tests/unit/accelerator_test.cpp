/*
 * Checks how menu-style accelerator text becomes a GDK key and modifier pair, which texts are
 * refused, how a menu check reports a bad accelerator, and how `&` mnemonics in menu labels become
 * GTK underscores. Each test walks a table of cases in a loop and attaches the input text to any
 * failure, so a broken case names itself.
 */
#include "shell/accelerator.hpp"

#include <gtest/gtest.h>

#include "shell/menu_bar.hpp"

namespace {

using shell::Accelerator;

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;

// OR-ing two GDK mask values gives an int, so each combination is cast back to GdkModifierType
// here.
GdkModifierType mods(int mask) {
    return GdkModifierType(mask);
}

TEST(Accelerator, ParsesTheMenuSystemForm) {
    struct Case {
        const char* text;
        Accelerator expected;
    };
    // Both CmdOrCtrl and CommandOrControl map to the control mask, names match in any case and any
    // order, "Plus" and a bare "+" both give the plus key, and a key alone carries no modifiers.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+N", {GDK_KEY_n, mods(kCtrl | kShift)}},
        {"CmdOrCtrl+O", {GDK_KEY_o, mods(kCtrl)}},
        {"cmdorctrl+r", {GDK_KEY_r, mods(kCtrl)}},
        {"Shift+CommandOrControl+n", {GDK_KEY_n, mods(kCtrl | kShift)}},
        {"Alt+F4", {GDK_KEY_F4, mods(GDK_MOD1_MASK)}},
        {"Super+F24", {GDK_KEY_F24, mods(GDK_SUPER_MASK)}},
        {"Ctrl+Plus", {GDK_KEY_plus, mods(kCtrl)}},
        {"Ctrl++", {GDK_KEY_plus, mods(kCtrl)}},
        {"Ctrl+1", {GDK_KEY_1, mods(kCtrl)}},
        {"Control+PageDown", {GDK_KEY_Page_Down, mods(kCtrl)}},
        {"Escape", {GDK_KEY_Escape, mods(0)}},
    };
    for (const auto& c : cases) {
        auto parsed = shell::parse_accelerator(c.text);
        // ASSERT ends the test here, so value() is never read from a failed parse.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed.value(), c.expected) << c.text;
    }
}

TEST(Accelerator, RefusesWhatItCannotRegister) {
    // Covers empty text, a modifier with no key, an unknown modifier, function keys outside F1 to
    // F24, an unknown key name and a key name made of non-ASCII bytes.
    for (const char* text :
         {"", "CmdOrCtrl+", "Hyper+N", "Ctrl+F25", "Ctrl+F0", "Ctrl+Nope", "Ctrl+\xc3\xa9"}) {
        auto parsed = shell::parse_accelerator(text);
        EXPECT_FALSE(parsed) << text;
        if (!parsed) {
            // Only the common prefix is checked here; the full wording is pinned in the next test.
            EXPECT_NE(parsed.error().find("invalid accelerator"), std::string::npos);
        }
    }
}

TEST(Accelerator, AMenuWithABadAcceleratorIsRefused) {
    shell::Menu menu{{{"File",
                       {shell::MenuEntry::item("a", "A", "CmdOrCtrl+O"),
                        shell::MenuEntry::item("b", "B", "CmdOrCtrl+Oops")}}}};
    auto checked = shell::check_menu(menu);
    ASSERT_FALSE(checked);
    // The message quotes the whole accelerator first, then the key part it could not read.
    EXPECT_EQ(checked.error(), "invalid accelerator `CmdOrCtrl+Oops`: unknown key `Oops`");
    // With the bad entry removed, only valid accelerators remain and the same menu passes.
    menu.submenus[0].entries.pop_back();
    EXPECT_TRUE(shell::check_menu(menu));
}

TEST(MenuLabel, MnemonicsBecomeGtkUnderscores) {
    // `&` marks a mnemonic and becomes `_`, `&&` is a literal ampersand, an existing underscore is
    // doubled so GTK does not take it as a mnemonic, a trailing lone `&` is kept, and non-ASCII
    // text passes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Cu&t", "Cu_t"},
        {"Select &All", "Select _All"},
        {"New Window", "New Window"},
        {"Save && Quit", "Save & Quit"},
        {"snake_case", "snake__case"},
        {"Trailing &", "Trailing &"},
        {"Switch Folder\u2026", "Switch Folder\u2026"},
    };
    for (const auto& [label, expected] : cases) EXPECT_EQ(shell::gtk_mnemonic(label), expected);
}

}  // namespace
