/*
 * Tests respond_with_asset over the fixture asset tables. It covers how an address becomes a table
 * key, the fallback order (name.html, name/index.html, then index.html), content types, the echoed
 * Access-Control-Allow-Origin, 500 answers when even the index is missing, and undecodable
 * entries. The AssetLog fixture sends log records to a temporary file through a dispatcher and
 * reads them back. This checks which fallbacks and misses are logged, at what level, and how
 * unusual characters in the path are escaped.
 */
#include "shell/asset_response.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "fixture_assets.hpp"
#include "shell/log.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::string_view kOrigin = "frontend://localhost";

// Expected bodies are read from the uncompressed fixture files on disk and compared with the
// decompressed response bodies.
Bytes fixture_file(const std::string& name) {
    std::ifstream in(korvi_test::fixture_folder() / "assets" / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The second argument is the requesting origin, which answers echo back; see
// EchoesTheRequestingOrigin.
shell::AssetResponse get(std::string_view address,
                         const shell::AssetTable& table = korvi_test::fixture_assets()) {
    return shell::respond_with_asset(address, kOrigin, table, kOrigin);
}

TEST(AssetResponse, ServesFilesWithFallbacksAndContentTypes) {
    struct Case {
        std::string_view address;
        std::string_view file;  // the fixture file whose bytes come back
        std::string_view type;
    };
    // An empty path and "/" both mean index.html. The query and fragment are cut at whichever of
    // `?` or `#` comes first, so in "#frag?not-a-query" the `?` belongs to the fragment.
    const Case cases[] = {
        {"frontend://localhost", "index.html", "text/html"},
        {"frontend://localhost/", "index.html", "text/html"},
        {"frontend://localhost/index.html", "index.html", "text/html"},
        {"frontend://localhost/sw.js?v=2#x", "sw.js", "text/javascript"},
        {"frontend://localhost/sw.js#frag?not-a-query", "sw.js", "text/javascript"},
        {"frontend://localhost/manifest.json", "manifest.json", "application/json"},
        {"frontend://localhost/assets/app.js", "assets/app.js", "text/javascript"},
        // "assets", "assets.html" and "assets/index.html" are all missing: the index answers.
        {"frontend://localhost/assets/", "index.html", "text/html"},
        // Sniffing sees the index page's doctype, whatever the requested name says.
        {"frontend://localhost/missing.js", "index.html", "text/html"},
        {"frontend://localhost/settings", "settings.html", "text/html"},
        {"frontend://localhost/docs/", "docs/index.html", "text/html"},
        {"frontend://localhost/docs", "docs/index.html", "text/html"},
        // Decoded before the lookup; the SVG opens like XML but is not sniffed.
        {"frontend://localhost/icons%2Ficon.svg", "icons/icon.svg", "image/svg+xml"},
        {"frontend://localhost/icons/icon.svg", "icons/icon.svg", "image/svg+xml"},
        {"frontend://localhost/icons/icon-512.png", "icons/icon-512.png", "image/png"},
        {"frontend://localhost/icons/icon-maskable-512.png", "icons/icon-512.png", "image/png"},
        // Only table keys are ever read.
        {"frontend://localhost/..%2F..%2Fetc%2Fpasswd", "index.html", "text/html"},
        // Another origin's address carries no path.
        {"http://localhost:13042/sw.js", "index.html", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Every case must be a 200 with the origin header and no Content-Security-Policy,
        // whichever file or fallback answered.
        const auto response = get(c.address);
        EXPECT_EQ(response.status, 200);
        ASSERT_NE(response.header("Content-Type"), nullptr);
        EXPECT_EQ(*response.header("Content-Type"), c.type);
        ASSERT_NE(response.header("Access-Control-Allow-Origin"), nullptr);
        EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), kOrigin);
        EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
        EXPECT_EQ(response.body, fixture_file(std::string(c.file)));
    }
}

TEST(AssetResponse, IdenticalIconsShareOneStoredValue) {
    const auto& table = korvi_test::fixture_assets();
    const auto* icon = table.find("/icons/icon-512.png");
    const auto* maskable = table.find("/icons/icon-maskable-512.png");
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(maskable, nullptr);
    // Identical files are stored once: both entries point at the same compressed bytes, not just
    // equal ones.
    EXPECT_EQ(icon->brotli.data(), maskable->brotli.data());
    EXPECT_EQ(get("frontend://localhost/icons/icon-512.png").body,
              get("frontend://localhost/icons/icon-maskable-512.png").body);
}

TEST(AssetResponse, PagesAreServedAsValidUtf8) {
    const auto response = get("frontend://localhost/broken.html");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(*response.header("Content-Type"), "text/html");
    // The fixture's invalid UTF-8 is replaced by two U+FFFD characters, while its valid é is kept.
    EXPECT_EQ(response.body,
              text_bytes("<!doctype html><title>caf\u00e9 \uFFFD\uFFFD broken</title>\n"));
}

TEST(AssetResponse, MissingIndexAnswers500WithThePath) {
    // The 500 text names the decoded path: an empty path is reported as index.html, the trailing
    // slash and query are dropped, and an undecodable %FF escape becomes U+FFFD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"frontend://localhost", "asset not found: index.html"},
        {"frontend://localhost/nothing/here/?x=1", "asset not found: nothing/here"},
        {"frontend://localhost/a%FFb", "asset not found: a\uFFFDb"},
    };
    for (const auto& [address, text] : cases) {
        SCOPED_TRACE(address);
        const auto response = get(address, korvi_test::fixture_assets_without_index());
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(*response.header("Content-Type"), "text/plain");
        EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), kOrigin);
        EXPECT_EQ(response.header("Content-Security-Policy"), nullptr);
        EXPECT_EQ(response.body, text_bytes(text));
    }
    // The table itself is fine: its one script is served.
    const auto script =
        get("frontend://localhost/app.js", korvi_test::fixture_assets_without_index());
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(*script.header("Content-Type"), "text/javascript");
}

TEST(AssetResponse, EchoesTheRequestingOrigin) {
    // Any origin is echoed, even "null", both for a fallback 200 and for a 500, and the header is
    // found by a lower-case name.
    for (std::string_view origin : {"null", "http://localhost:13042"}) {
        for (const auto& table :
             {&korvi_test::fixture_assets(), &korvi_test::fixture_assets_without_index()}) {
            const auto response =
                shell::respond_with_asset("frontend://localhost/x", origin, *table, kOrigin);
            ASSERT_NE(response.header("access-control-allow-origin"), nullptr);
            EXPECT_EQ(*response.header("access-control-allow-origin"), origin);
        }
    }
}

TEST(AssetResponse, ValueThatFailsToDecompressCountsAsAbsent) {
    const auto* index = korvi_test::fixture_assets().find("/index.html");
    ASSERT_NE(index, nullptr);
    static const std::uint8_t garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
    // An entry whose bytes fail to decode counts as missing, so the request falls back to the
    // index. This holds for arbitrary bytes and for the first half of a valid stream.
    const shell::AssetEntry entries[] = {
        {"/broken.js", garbage},
        {"/index.html", index->brotli},
        {"/truncated.js", index->brotli.first(index->brotli.size() / 2)},
    };
    const shell::AssetTable table{entries, {}};
    for (std::string_view address :
         {"frontend://localhost/broken.js", "frontend://localhost/truncated.js"}) {
        const auto response = get(address, table);
        EXPECT_EQ(response.status, 200) << address;
        EXPECT_EQ(response.body, fixture_file("index.html")) << address;
    }
    const shell::AssetEntry without_good_index[] = {{"/index.html", garbage}};
    // When the index itself cannot be decoded, nothing is left to fall back to and the answer is
    // 500.
    EXPECT_EQ(get("frontend://localhost/", shell::AssetTable{without_good_index, {}}).status, 500);
}

// Records reach the log file through a dispatcher of the test's making.
class AssetLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes running at the same time apart.
        folder_ = std::filesystem::temp_directory_path() /
                  ("korvi-asset-log-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        // Both descriptors the dispatcher is given point at /dev/null, so anything written to them
        // is discarded and only the file is read back.
        null_fd_ = ::open("/dev/null", O_WRONLY);
    }
    void TearDown() override {
        // Uninstalling the dispatcher keeps later tests from logging into the folder removed
        // below.
        shell::log::install_for_tests(nullptr, shell::log::Level::Error);
        ::close(null_fd_);
        std::filesystem::remove_all(folder_);
    }

    // The messages written while `action` ran with the given threshold, as "target|level|message".
    std::vector<std::string> records(shell::log::Level level, const std::function<void()>& action) {
        const auto path = folder_ / "records.log";
        // Removing the old file means each call reads back only its own records.
        std::filesystem::remove(path);
        auto file = std::make_unique<shell::log::RotatingFile>(path, 1'000'000);
        EXPECT_TRUE(file->open().ok());
        shell::log::install_for_tests(
            std::make_shared<shell::log::Dispatcher>(std::move(file), null_fd_, null_fd_), level);
        action();
        // The dispatcher is uninstalled before reading, so no further record reaches the file
        // while it is read.
        shell::log::install_for_tests(nullptr, shell::log::Level::Error);
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            // The search for "][" starts past the opening bracket, and the text kept begins at the
            // `[` of the target. For example, "[stamp][shell::assets][DEBUG] x" becomes
            // "[shell::assets][DEBUG] x".
            lines.push_back(line.substr(line.find("][", 12) + 1));  // drop the time stamp
        }
        return lines;
    }

    std::filesystem::path folder_;
    int null_fd_ = -1;
};

TEST_F(AssetLog, FallbacksAreDebugRecordsAndATotalMissIsAnError) {
    using shell::log::Level;
    const auto fixture = [] { (void)get("frontend://localhost/missing.js"); };
    // The three fallbacks are logged in order as DEBUG, and at INFO the same request leaves no
    // record.
    EXPECT_EQ(
        records(Level::Debug, fixture),
        (std::vector<std::string>{
            "[shell::assets][DEBUG] Asset `missing.js` not found; fallback to missing.js.html",
            "[shell::assets][DEBUG] Asset `missing.js` not found; fallback to "
            "missing.js/index.html",
            "[shell::assets][DEBUG] Asset `missing.js` not found; fallback to index.html",
        }));
    EXPECT_TRUE(records(Level::Info, fixture).empty());

    const auto no_index = [] {
        (void)get("frontend://localhost/say%22hi%22", korvi_test::fixture_assets_without_index());
    };
    // A total miss logs one ERROR with the decoded path quoted and its quotes escaped. At DEBUG
    // the same request gives four lines: three fallbacks and the error.
    EXPECT_EQ(
        records(Level::Info, no_index),
        (std::vector<std::string>{"[shell::assets][ERROR] AssetNotFound(\"say\\\"hi\\\"\")"}));
    EXPECT_EQ(records(Level::Debug, no_index).size(), 4u);

    // A requested line break or control character cannot start a forged line.
    EXPECT_EQ(records(Level::Info,
                      [] {
                          (void)get("frontend://localhost/a%0A%5B2026-01-01%5D%09%01b\\",
                                    korvi_test::fixture_assets_without_index());
                      }),
              (std::vector<std::string>{
                  "[shell::assets][ERROR] AssetNotFound(\"a\\n[2026-01-01]\\t\\u{1}b\\\\\")"}));
}

}  // namespace
