// The watch descriptor ↔ folder bookkeeping, across renames and removals.
#include "watch/watch_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvi_server {
namespace {

std::map<std::string, int> contents(const WatchTable& table,
                                    const std::vector<std::string>& paths) {
    std::map<std::string, int> found;
    for (const auto& path : paths) {
        if (auto wd = table.wd_of(path)) {
            found[path] = *wd;
            EXPECT_EQ(table.path_of(*wd), path) << "the two directions disagree on " << path;
        }
    }
    return found;
}

TEST(WatchTable, RenamesAndRemovalsTakeTheWholeSubtreeAndNothingBeside) {
    WatchTable table;
    table.add(1, "");
    table.add(2, "X");
    table.add(3, "X/S");
    table.add(4, "X/S/T");
    table.add(5, "X y");  // sorts between "X" and "X/"
    table.add(6, "X0");   // sorts after "X/..."
    table.add(7, "Xa");
    const std::vector<std::string> all = {"",   "X", "X/S", "X/S/T", "X y", "X0",
                                          "Xa", "Y", "Y/S", "Y/S/T", "Z",   "Z/T"};

    table.rename("X", "Y");
    EXPECT_EQ(contents(table, all),
              (std::map<std::string, int>{
                  {"", 1}, {"Y", 2}, {"Y/S", 3}, {"Y/S/T", 4}, {"X y", 5}, {"X0", 6}, {"Xa", 7}}));

    // A rename over an empty folder replaces it: its watch is forgotten.
    table.add(8, "Z");
    table.rename("Y/S", "Z");
    EXPECT_EQ(contents(table, all),
              (std::map<std::string, int>{
                  {"", 1}, {"Y", 2}, {"Z", 3}, {"Z/T", 4}, {"X y", 5}, {"X0", 6}, {"Xa", 7}}));
    EXPECT_FALSE(table.path_of(8));

    auto removed = table.remove_tree("Z");
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<int>{3, 4}));
    EXPECT_EQ(table.size(), 5u);
    EXPECT_FALSE(table.path_of(3));

    // The notes folder's tree is everything.
    EXPECT_EQ(table.remove_tree("").size(), 5u);
    EXPECT_EQ(table.size(), 0u);
}

TEST(WatchTable, LateNewsOfAnOldWatchLeavesANewerOneAlone) {
    WatchTable table;
    table.add(2, "X");
    table.remove_tree("X");
    table.add(9, "X");  // deleted and made again
    table.forget(2);    // the kernel's IN_IGNORED for the old folder comes late
    EXPECT_EQ(table.wd_of("X"), 9);

    table.rename("X", "Y");
    table.add(9, "W");  // the kernel names the same folder's watch under another path
    EXPECT_EQ(table.wd_of("W"), 9);
    EXPECT_FALSE(table.wd_of("Y"));
    table.forget(9);
    EXPECT_EQ(table.size(), 0u);

    // A folder moved into a new folder can be found by the new folder's scan (the kernel gives
    // the same watches back under the new paths) before its rename is read; the rename must
    // leave those watches where the scan put them.
    table.add(3, "C");
    table.add(4, "C/D");
    table.add(3, "N/C2");
    table.add(4, "N/C2/D");
    table.rename("C", "N/C2");
    EXPECT_EQ(table.wd_of("N/C2"), 3);
    EXPECT_EQ(table.wd_of("N/C2/D"), 4);
    EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace korvi_server
