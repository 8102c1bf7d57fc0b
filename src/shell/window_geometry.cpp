/*
 * Converts GDK's logical measures into the physical-pixel JSON that the window facility answers
 * with, finds the monitor under a physical point, and picks the light or dark theme. Values are
 * widened to long long before multiplying by the scale, so a large coordinate cannot overflow int.
 */
#include "shell/window_geometry.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace shell {

nlohmann::json physical_position(int x, int y, int scale) {
    return {{"x", static_cast<long long>(x) * scale}, {"y", static_cast<long long>(y) * scale}};
}

nlohmann::json physical_size(int width, int height, int scale) {
    // Negative sizes are clamped to zero before scaling; e.g. width -5 at scale 2 gives 0, and
    // width 800 gives 1600.
    return {{"width", static_cast<long long>(std::max(width, 0)) * scale},
            {"height", static_cast<long long>(std::max(height, 0)) * scale}};
}

nlohmann::json monitor_json(const MonitorInfo& monitor) {
    const auto& g = monitor.geometry;
    const auto& w = monitor.work_area;
    return {
        {"name", monitor.name ? nlohmann::json(*monitor.name) : nlohmann::json(nullptr)},
        {"position", physical_position(g.x, g.y, monitor.scale)},
        {"size", physical_size(g.width, g.height, monitor.scale)},
        {"workArea",
         {{"position", physical_position(w.x, w.y, monitor.scale)},
          {"size", physical_size(w.width, w.height, monitor.scale)}}},
        {"scaleFactor", static_cast<double>(monitor.scale)},
    };
}

const MonitorInfo* monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y) {
    for (const auto& monitor : monitors) {
        const auto& g = monitor.geometry;
        // Each monitor's edges are scaled by its own factor, so the point must already be
        // physical. Right and bottom edges are exclusive: a monitor at x 0, width 1920, scale 1
        // holds x 1919.5 but not 1920.
        const double left = static_cast<double>(g.x) * monitor.scale;
        const double top = static_cast<double>(g.y) * monitor.scale;
        const double right = left + static_cast<double>(g.width) * monitor.scale;
        const double bottom = top + static_cast<double>(g.height) * monitor.scale;
        if (x >= left && x < right && y >= top && y < bottom) return &monitor;
    }
    return nullptr;
}

namespace {

bool names_dark(std::string_view theme) {
    std::string lower(theme);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Lower-casing first makes "Adwaita-Dark" count as dark too.
    return lower.ends_with("-dark") || lower.ends_with(":dark");
}

}  // namespace

std::string_view theme_from(bool prefer_dark, std::string_view theme_name,
                            std::string_view theme_override) {
    if (prefer_dark) return "dark";
    // GTK_THEME replaces the configured theme when it is set.
    std::string_view effective = theme_override.empty() ? theme_name : theme_override;
    return names_dark(effective) ? "dark" : "light";
}

}  // namespace shell
