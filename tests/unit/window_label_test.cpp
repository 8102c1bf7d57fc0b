#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "korvi/menu.hpp"
#include "korvi/window_factory.hpp"
#include "shell/new_window_requests.hpp"

namespace {

using namespace std::chrono;
using korvi::EpochMilliseconds;

TEST(WindowLabel, MillisecondsSinceTheEpochInPlainDecimal) {
    const system_clock::time_point epoch{};
    struct Case {
        system_clock::duration since;
        const char* label;
    };
    const Case cases[] = {
        {nanoseconds(0), "korvi-0"},
        {nanoseconds(999'999), "korvi-0"},  // the nanosecond part is cut, not rounded
        {nanoseconds(1'000'000), "korvi-1"},
        {seconds(1'765'555'200) + nanoseconds(123'999'999), "korvi-1765555200123"},
        {-milliseconds(5), "korvi-0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvi::window_label(korvi::epoch_milliseconds(epoch + c.since)), c.label);
    }
    // The count is 128-bit wide.
    const EpochMilliseconds beyond64 = (EpochMilliseconds(1) << 64) + 5;
    EXPECT_EQ(korvi::window_label(beyond64), "korvi-18446744073709551621");
}

TEST(WindowLabel, ATakenLabelWaitsForTheNextMillisecond) {
    std::vector<EpochMilliseconds> readings{1'765'555'200'000, 1'765'555'200'000, 1'765'555'200'000,
                                            1'765'555'200'001};
    std::size_t reads = 0;
    auto clock = [&] { return readings.at(reads++); };
    std::set<std::string> taken{"korvi-1765555200000"};
    auto label =
        korvi::unique_window_label(clock, [&](const std::string& l) { return taken.contains(l); });
    EXPECT_EQ(label, "korvi-1765555200001");
    EXPECT_EQ(reads, 4u);

    reads = 0;
    taken.clear();
    EXPECT_EQ(
        korvi::unique_window_label(clock, [&](const std::string& l) { return taken.contains(l); }),
        "korvi-1765555200000");
    EXPECT_EQ(reads, 1u);
}

TEST(WindowLabel, RealClockLabelsMadeBackToBackDiffer) {
    std::set<std::string> issued;
    for (int i = 0; i < 20; ++i) {
        issued.insert(korvi::unique_window_label(
            korvi::system_milliseconds, [&](const std::string& l) { return issued.contains(l); }));
    }
    EXPECT_EQ(issued.size(), 20u);
}

TEST(NewWindowRequests, OnlyWebAddressesOpenInTheBrowser) {
    const std::pair<const char*, bool> cases[] = {
        {"https://korvi.example.org/", true},
        {"http://localhost:13042/x", true},
        {"https://a.b", true},
        {"https://a", false},  // nothing after the host's first word character
        {"https://", false},
        {"https://-evil.example", false},
        {"HTTPS://korvi.example.org/", false},
        {"ftp://korvi.example.org/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.org", false},
        {"about:blank", false},
        {" https://korvi.example.org/", false},
        {"", false},
    };
    for (const auto& [address, opens] : cases) {
        EXPECT_EQ(shell::opens_in_browser(address), opens) << address;
    }
}

TEST(MenuScripts, TheWebsiteIsQuotedAsAScriptString) {
    EXPECT_EQ(korvi::website_script("https://korvi.example.org/"),
              R"(window.open("https://korvi.example.org/", "_blank"))");
    EXPECT_EQ(korvi::website_script("https://x.example/\");alert(1);//"),
              R"(window.open("https://x.example/\");alert(1);//", "_blank"))");
}

}  // namespace
