// Shapes the window facility answers with. GDK measures in logical pixels; the page is told
// physical pixels, the logical value times the scale factor.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct LogicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One monitor as GDK describes it.
struct MonitorInfo {
    std::optional<std::string> name;
    LogicalRect geometry;
    LogicalRect work_area;
    int scale = 1;
};

// {"x", "y"} and {"width", "height"} in physical pixels.
nlohmann::json physical_position(int x, int y, int scale);
nlohmann::json physical_size(int width, int height, int scale);

// {"name", "position", "size", "workArea": {"position", "size"}, "scaleFactor"}, physical.
nlohmann::json monitor_json(const MonitorInfo& monitor);

// The monitor whose physical area holds the physical point, or none.
const MonitorInfo* monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y);

// "dark" when the application prefers a dark theme or a theme name says so ("Adwaita-dark",
// "Adwaita:dark" as in GTK_THEME); "light" otherwise.
std::string_view theme_from(bool prefer_dark, std::string_view theme_name,
                            std::string_view theme_override);

}  // namespace shell
