#include "config_gen.hpp"

#include <fmt/format.h>
#include <png.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <vector>

#include "cpp_emit.hpp"

namespace embed {

namespace {

using nlohmann::json;

std::string str(const json& value) {
    return string_literal(value.get<std::string>());
}

std::string flag(const json& object, const char* key, bool fallback) {
    return object.value(key, fallback) ? "true" : "false";
}

std::string optional_text(const json& object, const char* key) {
    if (!object.contains(key) || object[key].is_null()) return "std::nullopt";
    return str(object[key]);
}

struct Version {
    std::uint64_t major, minor, patch;
    std::string pre, build;
};

Version parse_version(const std::string& text) {
    static const std::regex pattern(
        R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-([0-9A-Za-z.-]+))?(?:\+([0-9A-Za-z.-]+))?$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) {
        throw std::runtime_error("version is not a semantic version: " + text);
    }
    return {std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]), match[4],
            match[5]};
}

struct Pixels {
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgba;
};

Pixels decode_png(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        throw std::runtime_error(
            fmt::format("cannot read icon {}: {}", file.string(), image.message));
    }
    image.format = PNG_FORMAT_RGBA;
    Pixels pixels{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) {
        throw std::runtime_error(
            fmt::format("cannot decode icon {}: {}", file.string(), image.message));
    }
    return pixels;
}

std::string size_literal(const json& window, const char* width, const char* height) {
    return fmt::format("shell::Size{{{}, {}}}", window.at(width).get<double>(),
                       window.at(height).get<double>());
}

std::string optional_size(const json& window, const char* width, const char* height) {
    if (!window.contains(width) || !window.contains(height)) return "std::nullopt";
    return size_literal(window, width, height);
}

std::string window_config(const json& w) {
    std::string out = "    {\n        shell::WindowConfig window;\n";
    out += fmt::format("        window.label = {};\n", str(w.at("label")));
    out += fmt::format("        window.url = {};\n", string_literal(w.value("url", "index.html")));
    out += fmt::format("        window.title = {};\n", str(w.at("title")));
    out += fmt::format("        window.inner_size = {};\n", size_literal(w, "width", "height"));
    out += fmt::format("        window.min_inner_size = {};\n",
                       optional_size(w, "minWidth", "minHeight"));
    out += fmt::format("        window.max_inner_size = {};\n",
                       optional_size(w, "maxWidth", "maxHeight"));
    const std::pair<const char*, const char*> flags[] = {
        {"center", "center"},
        {"resizable", "resizable"},
        {"maximizable", "maximizable"},
        {"minimizable", "minimizable"},
        {"closable", "closable"},
        {"decorations", "decorations"},
        {"visible", "visible"},
        {"focus", "focus"},
        {"fullscreen", "fullscreen"},
        {"maximized", "maximized"},
        {"alwaysOnTop", "always_on_top"},
        {"alwaysOnBottom", "always_on_bottom"},
        {"visibleOnAllWorkspaces", "visible_on_all_workspaces"},
        {"skipTaskbar", "skip_taskbar"},
        {"dragDropEnabled", "drag_drop"},
        {"zoomHotkeysEnabled", "zoom_hotkeys"},
    };
    static const json defaults = {{"center", false},
                                  {"resizable", true},
                                  {"maximizable", true},
                                  {"minimizable", true},
                                  {"closable", true},
                                  {"decorations", true},
                                  {"visible", true},
                                  {"focus", true},
                                  {"fullscreen", false},
                                  {"maximized", false},
                                  {"alwaysOnTop", false},
                                  {"alwaysOnBottom", false},
                                  {"visibleOnAllWorkspaces", false},
                                  {"skipTaskbar", false},
                                  {"dragDropEnabled", true},
                                  {"zoomHotkeysEnabled", false}};
    for (const auto& [key, field] : flags) {
        out += fmt::format("        window.{} = {};\n", field,
                           flag(w, key, defaults.at(key).get<bool>()));
    }
    out += "        config.windows.push_back(std::move(window));\n    }\n";
    return out;
}

}  // namespace

std::string generate_config(const std::filesystem::path& config_file) {
    std::ifstream in(config_file);
    if (!in) throw std::runtime_error("cannot open " + config_file.string());
    const json root = json::parse(in);
    const auto folder = config_file.parent_path();
    const json& package = root.at("package");
    const json& app = root.at("app");
    const json security = app.value("security", json::object());
    const Version version = parse_version(root.at("version").get<std::string>());

    std::string out;
    out += "// Generated from " + config_file.filename().string() + " by the build; do not edit.\n";
    out += "#include \"korvi/generated.hpp\"\n\nnamespace korvi::generated {\n\n";

    const std::string icon_path = root.at("app").at("windowIcon").get<std::string>();
    const Pixels icon = decode_png(folder / ".." / icon_path);
    out += "namespace {\nconst std::uint8_t kIcon[] = " + byte_array(icon.rgba) +
           ";\n}  // namespace\n\n";

    out += "shell::AppConfig config() {\n    shell::AppConfig config;\n";
    out += fmt::format("    config.identity = {{{}, {}, {}}};\n", str(root.at("productName")),
                       str(root.at("version")), str(root.at("identifier")));
    out += fmt::format(
        "    config.package = {{{}, shell::SemanticVersion{{{}, {}, {}, {}, {}}}, {}, {}, {}}};\n",
        str(root.at("productName")), version.major, version.minor, version.patch,
        string_literal(version.pre), string_literal(version.build), str(package.at("authors")),
        str(package.at("description")), str(package.at("name")));
    out += fmt::format("    config.website = {};\n", str(root.at("website")));
    const json settings = root.value("settings", json::object());
    for (const auto& [key, value] : settings.items()) {
        out += fmt::format("    config.app_settings.emplace({}, {});\n", string_literal(key),
                           str(value));
    }
    for (const auto& window : app.at("windows")) out += window_config(window);

    out += fmt::format("    config.security.content_security_policy = {};\n",
                       optional_text(security, "csp"));
    out += fmt::format("    config.security.dev_content_security_policy = {};\n",
                       optional_text(security, "devCsp"));
    out += fmt::format("    config.security.freeze_prototype = {};\n",
                       flag(security, "freezePrototype", false));
    out += fmt::format("    config.security.dangerous_disable_csp_modification = {};\n",
                       flag(security, "dangerousDisableAssetCspModification", false));
    const json asset_protocol = security.value("assetProtocol", json::object());
    out += fmt::format("    config.security.asset_protocol_enabled = {};\n",
                       flag(asset_protocol, "enable", false));
    for (const auto& allowed : asset_protocol.value("scope", json::array())) {
        out +=
            fmt::format("    config.security.asset_protocol_scope.push_back({});\n", str(allowed));
    }

    const json shell_plugin = root.value("plugins", json::object()).value("shell", json::object());
    out += fmt::format("    config.shell.open = {};\n", flag(shell_plugin, "open", false));

    out += fmt::format(
        "    config.icon = {{{}, {}, std::vector<std::uint8_t>(std::begin(kIcon), "
        "std::end(kIcon))}};\n",
        icon.width, icon.height);
    const json& build = root.at("build");
    out += fmt::format("    config.dev_url = {};\n", str(build.at("devUrl")));
    out += fmt::format("    config.frontend_dist = {};\n", str(build.at("frontendDist")));
    out += "    return config;\n}\n\n}  // namespace korvi::generated\n";
    return out;
}

}  // namespace embed
