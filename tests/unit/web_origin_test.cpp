#include "shell/web_origin.hpp"

#include <gtest/gtest.h>

namespace {

TEST(WebOrigin, SchemeHostAndPortOrNull) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"frontend://localhost", "frontend://localhost"},
        {"frontend://localhost/", "frontend://localhost"},
        {"frontend://localhost/settings?x=1#top", "frontend://localhost"},
        {"http://localhost:13042/", "http://localhost:13042"},
        {"HTTP://LocalHost:13042/x", "http://localhost:13042"},
        {"http://localhost:80/", "http://localhost"},  // a scheme's own port is implied
        {"https://example.org:443/a", "https://example.org"},
        {"https://example.org:8443/a", "https://example.org:8443"},
        {"http://[::1]:13042/", "http://[::1]:13042"},
        {"http://user:secret@localhost:3000/", "http://localhost:3000"},
        {"data:text/html,<p>hi</p>", "null"},
        {"DATA:text/plain,x", "null"},
        {"about:blank", "null"},
        {"file:///home/user/page.html", "null"},
        {"not an address", "null"},
        {"", "null"},
    };
    for (const auto& [address, origin] : cases) {
        EXPECT_EQ(shell::web_origin(address), origin) << address;
    }
}

}  // namespace
