// The configuration record the application is built from; compiled into the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;
};

struct PackageInfo {
    std::string name;  // product name
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;  // names the per-user data folder
};

struct Size {
    double width = 0;
    double height = 0;
};

struct WindowConfig {
    std::string label;
    std::string url = "index.html";  // a page of the application scheme, or an absolute address
    std::string title = "Korvi";
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool freeze_prototype = false;
    bool dangerous_disable_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
};

struct ShellFacilityConfig {
    bool open = false;  // opening links with the desktop's handler, after the built-in validation
};

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct AppConfig {
    Identity identity;
    PackageInfo package;
    std::string website;
    std::map<std::string, std::string> app_settings;  // the application's own settings
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    ShellFacilityConfig shell;
    Icon icon;
    std::string dev_url;
    std::string frontend_dist;
};

}  // namespace shell
