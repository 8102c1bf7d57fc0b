/*
 * Turns accelerator text such as "CmdOrCtrl+Shift+N" into a GTK key value and modifier mask.
 * parse_accelerator splits the text at each "+", so every part before the last must name a
 * modifier and the last part must name the key. Modifier and key names are matched against fixed
 * tables, ignoring case, and the first unknown part ends parsing with an error that quotes the
 * whole text.
 */
#include "shell/accelerator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

namespace shell {

namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Every Cmd/Command alias maps to Control. A modifier written twice is ORed in again and changes
// nothing.
std::optional<GdkModifierType> modifier(const std::string& name) {
    static constexpr std::array<std::pair<std::string_view, GdkModifierType>, 11> kModifiers{{
        {"cmdorctrl", GDK_CONTROL_MASK},
        {"commandorcontrol", GDK_CONTROL_MASK},
        {"ctrl", GDK_CONTROL_MASK},
        {"control", GDK_CONTROL_MASK},
        {"cmd", GDK_CONTROL_MASK},
        {"command", GDK_CONTROL_MASK},
        {"super", GDK_SUPER_MASK},
        {"meta", GDK_SUPER_MASK},
        {"shift", GDK_SHIFT_MASK},
        {"alt", GDK_MOD1_MASK},
        {"option", GDK_MOD1_MASK},
    }};
    for (const auto& [known, mask] : kModifiers) {
        if (name == known) return mask;
    }
    return std::nullopt;
}

// A single character is taken as written, so "+" and "-" work as keys. "F1" to "F24" and the named
// keys are matched after lower-casing. Anything else, including the empty string, has no key
// value.
std::optional<guint> key(std::string_view part) {
    if (part.size() == 1) {
        const auto c = static_cast<unsigned char>(part[0]);
        // Only printable ASCII without space is allowed, 0x21 to 0x7e, so a space key must be
        // written "Space".
        if (c < 0x21 || c > 0x7e) return std::nullopt;
        // Lower-cased so that "N" and "n" give the same value, the form GTK matches accelerators
        // in.
        return gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
    }
    const std::string name = lower(part);
    // Two or three characters, 'f' and then digits only: "f12" gives GDK_KEY_F1 + 11. "f0" and
    // "f25" fall into the range check and fail. A lone "f" never gets here because it is a single
    // character.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(c) != 0; })) {
        const int number = std::stoi(name.substr(1));
        if (number >= 1 && number <= 24) return GDK_KEY_F1 + static_cast<guint>(number - 1);
        return std::nullopt;
    }
    static constexpr std::array<std::pair<std::string_view, guint>, 16> kNamed{{
        {"enter", GDK_KEY_Return},
        {"space", GDK_KEY_space},
        {"tab", GDK_KEY_Tab},
        {"escape", GDK_KEY_Escape},
        {"backspace", GDK_KEY_BackSpace},
        {"delete", GDK_KEY_Delete},
        {"insert", GDK_KEY_Insert},
        {"home", GDK_KEY_Home},
        {"end", GDK_KEY_End},
        {"pageup", GDK_KEY_Page_Up},
        {"pagedown", GDK_KEY_Page_Down},
        {"up", GDK_KEY_Up},
        {"down", GDK_KEY_Down},
        {"left", GDK_KEY_Left},
        {"right", GDK_KEY_Right},
        {"plus", GDK_KEY_plus},
    }};
    for (const auto& [known, value] : kNamed) {
        if (name == known) return value;
    }
    return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator accelerator;
    std::string_view rest = text;
    while (true) {
        // Example "Ctrl++": the search from index 1 finds the "+" at 4, so "ctrl" is the modifier
        // and the rest is "+". On that rest the search finds nothing, and "+" becomes the key.
        const auto plus = rest.find('+', 1);  // a leading "+" is the key itself
        if (plus == std::string_view::npos) break;
        const std::string name = lower(rest.substr(0, plus));
        auto mask = modifier(name);
        if (!mask)
            return Error{
                fmt::format("invalid accelerator `{}`: unknown modifier `{}`", text, name)};
        accelerator.modifiers = GdkModifierType(accelerator.modifiers | *mask);
        rest.remove_prefix(plus + 1);
    }
    auto value = key(rest);
    if (!value) {
        return Error{fmt::format("invalid accelerator `{}`: unknown key `{}`", text, rest)};
    }
    accelerator.key = *value;
    return accelerator;
}

}  // namespace shell
