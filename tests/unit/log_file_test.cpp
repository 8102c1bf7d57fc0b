/*
 * Tests RotatingFile and the must_rotate rule it applies. A record that would push a non-empty
 * file past the cap empties the file first, a record that fills it exactly is appended, and an
 * empty file takes a record of any size. open() empties a file already at the cap and otherwise
 * appends to it. When a rotation fails, the record is kept and written on the next successful
 * call.
 */
#include "shell/log_file.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using korvi::testing::ScratchDir;
using korvi::testing::slurp;
using korvi::testing::write_file;
using shell::log::must_rotate;
using shell::log::RotatingFile;

constexpr std::uint64_t kCap = 5'000'000;

// The arguments are the current size, the record's size and the cap: kCap - 10 plus 20 bytes ends
// 10 over, so it rotates, while plus 10 bytes lands exactly on the cap and does not.
TEST(LogRotation, BoundaryRule) {
    EXPECT_TRUE(must_rotate(kCap - 10, 20, kCap));   // would pass the cap
    EXPECT_FALSE(must_rotate(kCap - 10, 10, kCap));  // fills it exactly
    EXPECT_FALSE(must_rotate(0, kCap + 100, kCap));  // an empty file takes any record whole
    EXPECT_TRUE(must_rotate(kCap + 100, 1, kCap));
}

TEST(LogRotation, FileNearTheCapIsStartedAfreshOrFilledExactly) {
    ScratchDir dir;
    const auto path = dir.path() / "korvi.log";
    const std::string nineteen(19, 'x');  // with its line feed, 20 bytes
    const std::string nine(9, 'y');       // with its line feed, 10 bytes

    // A 20-byte line on kCap - 10 bytes passes the cap, so the file ends up holding only the new
    // line.
    write_file(path, std::string(kCap - 10, 'a'));
    {
        RotatingFile file(path, kCap);
        ASSERT_TRUE(file.open().ok());
        ASSERT_TRUE(file.write_line(nineteen).ok());
    }
    EXPECT_EQ(slurp(path), nineteen + "\n");

    // A 10-byte line on kCap - 10 bytes reaches the cap exactly and is appended.
    write_file(path, std::string(kCap - 10, 'a'));
    {
        RotatingFile file(path, kCap);
        ASSERT_TRUE(file.open().ok());
        ASSERT_TRUE(file.write_line(nine).ok());
        EXPECT_EQ(file.size(), kCap);
    }
    EXPECT_EQ(std::filesystem::file_size(path), kCap);
}

TEST(LogRotation, StartUpDeletesAFullFileAndAppendsToASmallerOne) {
    ScratchDir dir;
    const auto path = dir.path() / "korvi.log";
    // A file already at the cap counts as full, so open() empties it and size() starts at 0.
    write_file(path, std::string(kCap, 'a'));
    {
        RotatingFile file(path, kCap);
        ASSERT_TRUE(file.open().ok());
        EXPECT_EQ(file.size(), 0u);
        ASSERT_TRUE(file.write_line("first").ok());
    }
    EXPECT_EQ(slurp(path), "first\n");
    {
        RotatingFile file(path, kCap);
        ASSERT_TRUE(file.open().ok());
        ASSERT_TRUE(file.write_line("second").ok());
    }
    EXPECT_EQ(slurp(path), "first\nsecond\n");
}

TEST(LogRotation, OversizedRecordIsWrittenWholeAndRotatedAwayByTheNext) {
    ScratchDir dir;
    const auto path = dir.path() / "korvi.log";
    // With a cap of 100, the 151-byte line goes whole into the empty file, and the next 5-byte
    // line would make 156, so the file is emptied first.
    RotatingFile file(path, 100);
    ASSERT_TRUE(file.open().ok());
    const std::string big(150, 'b');
    ASSERT_TRUE(file.write_line(big).ok());
    EXPECT_EQ(slurp(path), big + "\n");
    ASSERT_TRUE(file.write_line("next").ok());
    EXPECT_EQ(slurp(path), "next\n");
}

TEST(LogRotation, FailedRotationKeepsTheTextForTheNextAttempt) {
    ScratchDir dir;
    const auto path = dir.path() / "korvi.log";
    // "0123456789\n" is 11 bytes and "will rotate\n" 12, so the second write needs a rotation (23
    // > 20).
    RotatingFile file(path, 20);
    ASSERT_TRUE(file.open().ok());
    ASSERT_TRUE(file.write_line("0123456789").ok());
    // Replace the file by a folder that cannot be deleted, so the rotation fails.
    std::filesystem::rename(path, dir.path() / "old.log");
    std::filesystem::create_directories(path / "inside");
    // The log path is now a non-empty folder, so deleting it fails.
    auto failed = file.write_line("will rotate");
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("cannot delete log file"), std::string::npos) << failed.error();
    std::filesystem::remove_all(path);
    // The kept line is written first, then "after": 12 + 6 = 18 bytes, within the cap of 20.
    ASSERT_TRUE(file.write_line("after").ok());
    EXPECT_EQ(slurp(path), "will rotate\nafter\n");
}

}  // namespace
