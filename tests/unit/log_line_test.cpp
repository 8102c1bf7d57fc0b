/*
 * Tests format_line, which renders a record as [date][time][target][LEVEL] message with a UTC
 * stamp and zero-padded fields, and level_from_page, which maps page levels 1 to 5 onto Trace
 * through Error and any other number to no level.
 */
#include "shell/log_line.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using shell::log::Level;

// Builds a UTC time point from calendar fields.
sys_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(LogLine, FormatsUtcStampTargetLevelAndMessage) {
    EXPECT_EQ(shell::log::format_line(at(2026, 1, 31, 9, 5, 7), "korvi_desktop", Level::Info,
                                      "Dist: /opt/example/dist"),
              "[2026-01-31][09:05:07][korvi_desktop][INFO] Dist: /opt/example/dist");
    // An empty message still keeps the space after the level.
    EXPECT_EQ(
        shell::log::format_line(at(1999, 12, 3, 23, 59, 59), "webview:app.js", Level::Error, ""),
        "[1999-12-03][23:59:59][webview:app.js][ERROR] ");
}

TEST(LogLine, PageLevelsMapOneToFive) {
    // 0, 6 and negative numbers lie outside 1 to 5 and give no level.
    const std::pair<long long, std::optional<Level>> cases[] = {
        {0, std::nullopt}, {1, Level::Trace}, {2, Level::Debug}, {3, Level::Info},
        {4, Level::Warn},  {5, Level::Error}, {6, std::nullopt}, {-3, std::nullopt},
    };
    for (const auto& [page, level] : cases) {
        EXPECT_EQ(shell::log::level_from_page(page), level) << page;
    }
}

}  // namespace
