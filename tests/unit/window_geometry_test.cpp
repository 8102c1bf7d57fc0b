#include "shell/window_geometry.hpp"

#include <gtest/gtest.h>

#include "shell/image_plugin.hpp"

namespace {

using nlohmann::json;

TEST(WindowGeometry, PhysicalPixelsAreLogicalTimesScale) {
    EXPECT_EQ(shell::physical_size(640, 480, 2), (json{{"width", 1280}, {"height", 960}}));
    EXPECT_EQ(shell::physical_position(-10, 20, 2), (json{{"x", -20}, {"y", 40}}));
    shell::MonitorInfo monitor{"HDMI-1", {1920, 0, 1280, 720}, {1920, 32, 1280, 688}, 2};
    EXPECT_EQ(shell::monitor_json(monitor), (json{{"name", "HDMI-1"},
                                                  {"position", {{"x", 3840}, {"y", 0}}},
                                                  {"size", {{"width", 2560}, {"height", 1440}}},
                                                  {"workArea",
                                                   {{"position", {{"x", 3840}, {"y", 64}}},
                                                    {"size", {{"width", 2560}, {"height", 1376}}}}},
                                                  {"scaleFactor", 2.0}}));
}

TEST(WindowGeometry, MonitorAtAPhysicalPoint) {
    const std::vector<shell::MonitorInfo> monitors{
        {"left", {0, 0, 1000, 800}, {}, 1},
        {"right", {1000, 0, 500, 400}, {}, 2},  // 1000 × 800 physical pixels from x 2000
    };
    const std::pair<std::pair<double, double>, const char*> cases[] = {
        {{0, 0}, "left"},       {{999.5, 799}, "left"}, {{1000, 10}, nullptr}, {{2000, 0}, "right"},
        {{2999, 799}, "right"}, {{3000, 0}, nullptr},   {{-1, 0}, nullptr},
    };
    for (const auto& [point, name] : cases) {
        const auto* found = shell::monitor_at(monitors, point.first, point.second);
        EXPECT_EQ(found != nullptr ? *found->name : "(none)", name != nullptr ? name : "(none)")
            << point.first << "," << point.second;
    }
}

TEST(WindowGeometry, Theme) {
    struct Case {
        bool prefer_dark;
        const char* name;
        const char* override_name;
        const char* theme;
    };
    const Case cases[] = {
        {false, "Adwaita", "", "light"},
        {true, "Adwaita", "", "dark"},
        {false, "Adwaita-dark", "", "dark"},
        {false, "Yaru-Dark", "", "dark"},
        {false, "Adwaita", "Adwaita:dark", "dark"},
        {false, "Adwaita-dark", "Adwaita", "light"},
        {false, "Darkness", "", "light"},
        {false, "", "", "light"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::theme_from(c.prefer_dark, c.name, c.override_name), c.theme)
            << c.name << " / " << c.override_name;
    }
}

TEST(ImagePixels, RowsWithPaddingAndNoAlphaBecomeTightRgba) {
    // 2 × 2 RGB with one byte of row padding.
    const std::uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12, 0};
    EXPECT_EQ(
        shell::to_rgba(rgb, 2, 2, 7, 3),
        (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
    const std::uint8_t rgba[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(shell::to_rgba(rgba, 1, 2, 4, 4), (std::vector<std::uint8_t>(rgba, rgba + 8)));
}

}  // namespace
