/*
 * Checks the path helpers and the base-directory lookup against fixed tables of inputs and
 * expected outputs. Each row of the first table runs one path through normalize, basename, dirname
 * and extname, and SCOPED_TRACE tags any failure with that input. Later tests cover basename with
 * a suffix, join and resolve against a given working folder, and how JSON numbers and names map to
 * base directories. The last test resolves folders through injected source callbacks and expects
 * an error that names the folder when a source gives nothing.
 */
#include "shell/path_ops.hpp"

#include <gtest/gtest.h>

#include "shell/base_directory.hpp"

namespace {

namespace ops = shell::path_ops;

TEST(PathOps, PartsOfAPath) {
    // One input path and the expected result of each of the four helpers for it.
    struct Case {
        const char* path;
        const char* normalized;
        const char* base;
        const char* dir;
        const char* ext;
    };
    // dirname does not normalize, so "a/b/../../.." keeps "a/b/../.." while normalize collapses it
    // to "..". "/../a" normalizes to "/a" because nothing rises above the root. The empty path
    // normalizes to ".", ".bashrc" counts as having no extension, and "file." has the extension
    // ".".
    const Case cases[] = {
        {"", ".", "", ".", ""},
        {"/", "/", "", "/", ""},
        {"//", "/", "", "/", ""},
        {"a", "a", "a", ".", ""},
        {"a/", "a/", "a", ".", ""},
        {"/a/b/", "/a/b/", "b", "/a", ""},
        {"/a//b", "/a/b", "b", "/a", ""},
        {"a/b/../../..", "..", "..", "a/b/../..", ""},
        {"/../a", "/a", "a", "/..", ""},
        {"./", "./", ".", ".", ""},
        {"a/./b/../c//", "a/c/", "c", "a/./b/..", ""},
        {"/a/b/c.txt", "/a/b/c.txt", "c.txt", "/a/b", ".txt"},
        {".bashrc", ".bashrc", ".bashrc", ".", ""},
        {"a.tar.gz", "a.tar.gz", "a.tar.gz", ".", ".gz"},
        {"file.", "file.", "file.", ".", "."},
        {"..", "..", "..", ".", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ops::normalize(c.path), c.normalized);
        EXPECT_EQ(ops::basename(c.path), c.base);
        EXPECT_EQ(ops::dirname(c.path), c.dir);
        EXPECT_EQ(ops::extname(c.path), c.ext);
    }
    EXPECT_TRUE(ops::is_absolute("/x"));
    EXPECT_FALSE(ops::is_absolute("x/y"));
    // The empty path is not absolute.
    EXPECT_FALSE(ops::is_absolute(""));
}

TEST(PathOps, BasenameDropsAGivenSuffix) {
    EXPECT_EQ(ops::basename("/a/b.txt", ".txt"), "b");
    // A suffix that does not match leaves the base name whole.
    EXPECT_EQ(ops::basename("/a/b.txt", ".md"), "b.txt");
    EXPECT_EQ(ops::basename("/a/.txt", ".txt"), ".txt");  // never down to nothing
}

TEST(PathOps, JoinAndResolve) {
    // Empty segments are dropped and ".." removes the segment before it: "a" + "b/" + "../c" gives
    // "a/b/../c", which normalizes to "a/c".
    EXPECT_EQ(ops::join({"a", "", "b/", "../c"}), "a/c");
    EXPECT_EQ(ops::join({}), ".");
    EXPECT_EQ(ops::join({"/a", "/b"}), "/a/b");
    EXPECT_EQ(ops::resolve({"/x", "a", "b/"}, "/work"), "/x/a/b");
    // An absolute segment starts the result over, and "/work" is used only when no segment is
    // absolute.
    EXPECT_EQ(ops::resolve({"a", "/b", "c"}, "/work"), "/b/c");
    // "/work/a/../.." rises two levels and stops at the root.
    EXPECT_EQ(ops::resolve({"a", "../.."}, "/work"), "/");
    EXPECT_EQ(ops::resolve({}, "/work"), "/work");
}

TEST(BaseDirectory, NumbersAndNamesNameTheSameFolders) {
    using shell::BaseDirectory;
    using J = nlohmann::json;
    // The numbers and camel-case names are two spellings of the same enum: 14 and "appData" both
    // give AppData, and 23 and "template" both give Template.
    EXPECT_EQ(shell::base_directory_from(J(14)), BaseDirectory::AppData);
    EXPECT_EQ(shell::base_directory_from(J("appData")), BaseDirectory::AppData);
    EXPECT_EQ(shell::base_directory_from(J(1)), BaseDirectory::Audio);
    EXPECT_EQ(shell::base_directory_from(J("template")), BaseDirectory::Template);
    EXPECT_EQ(shell::base_directory_from(J(23)), BaseDirectory::Template);
    // Out-of-range numbers (0, 24, -1), a non-integer, a name with the wrong case, an empty string
    // and null all give nullopt.
    for (const J& bad : {J(0), J(24), J(-1), J(14.5), J("AppData"), J(""), J(nullptr)}) {
        EXPECT_EQ(shell::base_directory_from(bad), std::nullopt) << bad.dump();
    }
}

TEST(BaseDirectory, ResolvesFromTheSources) {
    using shell::BaseDirectory;
    // Each folder comes from a callback, so the test fixes every answer. The cache source gives
    // nothing, and user_folder knows only Document.
    shell::FolderSources sources;
    sources.identifier = "example.app";
    sources.home = [] { return std::filesystem::path("/home/me"); };
    sources.data = [] { return std::filesystem::path("/home/me/.local/share"); };
    sources.config = [] { return std::filesystem::path("/home/me/.config"); };
    sources.cache = [] { return std::nullopt; };  // unknown here
    sources.user_folder = [](BaseDirectory d) -> std::optional<std::filesystem::path> {
        if (d == BaseDirectory::Document) return "/home/me/Documents";
        return std::nullopt;
    };
    // App folders are the data or config folder joined with the identifier, and AppLog adds "logs"
    // to that. Font sits under the data folder as "fonts".
    const std::pair<BaseDirectory, const char*> known[] = {
        {BaseDirectory::AppData, "/home/me/.local/share/example.app"},
        {BaseDirectory::AppLocalData, "/home/me/.local/share/example.app"},
        {BaseDirectory::AppLog, "/home/me/.local/share/example.app/logs"},
        {BaseDirectory::AppConfig, "/home/me/.config/example.app"},
        {BaseDirectory::Home, "/home/me"},
        {BaseDirectory::Document, "/home/me/Documents"},
        {BaseDirectory::Font, "/home/me/.local/share/fonts"},
    };
    for (const auto& [directory, expected] : known) {
        auto folder = shell::resolve_base_directory(directory, sources);
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(folder->string(), expected);
    }
    // Each of these folders is expected to fail here, with an error containing the name that
    // base_directory_name gives it.
    for (auto directory : {BaseDirectory::AppCache, BaseDirectory::Video, BaseDirectory::Temp}) {
        auto folder = shell::resolve_base_directory(directory, sources);
        ASSERT_FALSE(folder);
        EXPECT_NE(folder.error().find(shell::base_directory_name(directory)), std::string::npos);
    }
}

}  // namespace
