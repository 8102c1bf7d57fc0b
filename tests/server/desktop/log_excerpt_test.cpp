/*
 * Checks the log excerpt code: last_lines cuts a piece of text down to its last whole lines within
 * a line count and a byte limit, and read_log_excerpt applies that to the shell's log file, whose
 * place shell_log_file derives from the data folder. The table test checks the expected text for
 * each case. It also checks that every result fits the byte limit and is valid UTF-8. The file
 * tests write real logs into a scratch folder. Each excerpt must then be an exact ending of the
 * written text.
 */
#include "desktop/log_excerpt.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace korvi_server {
namespace {

namespace fs = std::filesystem;
using korvi::testing::ScratchDir;
using korvi::testing::write_file;

TEST(LastLines, KeepsWholeLinesWithinTheLimits) {
    // whole_file says whether tail begins at the start of the file; when false the cases show
    // everything up to the first line end is dropped as a cut line.
    struct Case {
        const char* name;
        std::string tail;
        bool whole_file;
        size_t lines, bytes;
        std::string expected;
    };
    // Worked limits: with "aaaa\nbb\ncc\n" and 7 bytes, "bb\ncc\n" is 6 bytes and adding "aaaa\n"
    // would make 11, so that line goes whole rather than cut; a single line over the limit keeps
    // only its last bytes ("abcdefgh", 3 → "fgh"), and with three two-byte characters a 3-byte
    // limit keeps one character, since 3 bytes would start mid-character.
    const Case cases[] = {
        {"everything fits", "a\nb\nc\n", true, 10, 100, "a\nb\nc\n"},
        {"line limit", "a\nb\nc\n", true, 2, 100, "b\nc\n"},
        {"last line without an end counts", "a\nb\nc", true, 2, 100, "b\nc"},
        {"byte limit drops whole lines", "aaaa\nbb\ncc\n", true, 10, 7, "bb\ncc\n"},
        {"byte limit exactly at a line", "aaaa\nbb\ncc\n", true, 10, 6, "bb\ncc\n"},
        {"cut first line left out", "partial\nb\nc\n", false, 10, 100, "b\nc\n"},
        {"first line after a line end kept", "\nb\nc\n", false, 10, 100, "b\nc\n"},
        {"one line longer than the limit: its end", "abcdefgh", true, 5, 3, "fgh"},
        {"cut long line alone", "cdefgh", false, 5, 3, "fgh"},
        {"cut long line with its end", "cdefgh\n", false, 5, 4, "fgh\n"},
        {"its end starts at a character", "x\xc3\xa9\xc3\xa9\xc3\xa9", true, 1, 3, "\xc3\xa9"},
        {"empty lines count", "a\n\n\n", true, 2, 100, "\n\n"},
        {"empty", "", true, 10, 100, ""},
        {"no lines wanted", "a\n", true, 0, 100, ""},
        {"invalid bytes become U+FFFD", "ok\nbad \xff!\n", true, 10, 100,
         "ok\nbad \xef\xbf\xbd!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = last_lines(c.tail, c.whole_file, c.lines, c.bytes);
        EXPECT_EQ(got, c.expected);
        // These two checks hold for every case, whatever its expected text.
        EXPECT_LE(got.size(), c.bytes);
        EXPECT_TRUE(g_utf8_validate(got.data(), static_cast<gssize>(got.size()), nullptr));
    }
}

TEST(LogExcerpt, ReadsTheEndOfTheShellsLog) {
    ScratchDir scratch;
    const fs::path data = scratch.path() / "example.korvi.editor";
    // The log sits in logs/korvi.log under the data folder.
    const fs::path log = shell_log_file(data);
    EXPECT_EQ(log, data / "logs" / "korvi.log");

    // No log yet: nothing to show, and no error.
    auto none = read_log_excerpt(log);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->path, log.string());
    EXPECT_EQ(none->text, "");

    fs::create_directories(log.parent_path());
    std::string text;
    // About 60 bytes a line, so the line limit is reached before the byte limit and the excerpt is
    // the last 200 of the 1000 lines, starting at record 800.
    for (int i = 0; i < 1000; ++i) {
        text += "[2026-01-31][09:05:07][korvi_desktop][INFO] record " + std::to_string(i) +
                " \xc3\xa9t\xc3\xa9\n";
    }
    write_file(log, text);
    auto excerpt = read_log_excerpt(log);
    ASSERT_TRUE(excerpt) << excerpt.failure().message;
    EXPECT_EQ(std::count(excerpt->text.begin(), excerpt->text.end(), '\n'), 200);
    EXPECT_TRUE(
        excerpt->text.starts_with("[2026-01-31][09:05:07][korvi_desktop][INFO] record 800 "));
    EXPECT_TRUE(text.ends_with(excerpt->text));

    // Long lines: the byte limit comes first and the excerpt starts on a line.
    text.clear();
    // Each line is at most 905 bytes, so 300 of them exceed the byte limit and whole lines must be
    // dropped from the front.
    for (int i = 0; i < 300; ++i) text += std::to_string(i) + " " + std::string(900, 'x') + "\n";
    write_file(log, text);
    excerpt = read_log_excerpt(log);
    ASSERT_TRUE(excerpt);
    EXPECT_LE(excerpt->text.size(), kExcerptBytes);
    // Dropping whole lines of under 1000 bytes leaves less than one line's worth of the limit
    // unused.
    EXPECT_GT(excerpt->text.size(), kExcerptBytes - 1000);
    EXPECT_TRUE(text.ends_with(excerpt->text));
    // The byte just before the excerpt is a line end, so the excerpt begins at the start of a
    // line.
    EXPECT_EQ(text[text.size() - excerpt->text.size() - 1], '\n');

    // log_answer exposes the excerpt as JSON with its path and text fields.
    auto answer = log_answer(*excerpt);
    EXPECT_EQ(answer["path"], log.string());
    EXPECT_EQ(answer["text"], excerpt->text);
}

TEST(LogExcerpt, ALogThatIsOneHugeLine) {
    ScratchDir scratch;
    const fs::path log = scratch.path() / "korvi.log";
    // 100 KiB of two-byte characters, no line end: the excerpt is its end, whole characters only.
    std::string text;
    for (int i = 0; i < 50 * 1024; ++i) text += "\xc3\xa9";
    // With no line end at all, the excerpt must be a cut of this one line; the leading "x" makes
    // the file length odd, so a byte cut could land inside a character unless it is placed on a
    // character start.
    write_file(log, "x" + text);
    auto excerpt = read_log_excerpt(log);
    ASSERT_TRUE(excerpt);
    // The cut fills the byte limit exactly, and the next check shows it still starts on a whole
    // character.
    EXPECT_EQ(excerpt->text.size(), kExcerptBytes);
    EXPECT_TRUE(
        g_utf8_validate(excerpt->text.data(), static_cast<gssize>(excerpt->text.size()), nullptr));
    EXPECT_TRUE(text.ends_with(excerpt->text));
}

}  // namespace
}  // namespace korvi_server
