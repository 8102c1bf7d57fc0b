/*
 * Tests the check on targets the shell may open outside itself. open_target_allowed answers yes or
 * no, and validate_open_target must agree, with an error that quotes the target and says it failed
 * to validate. In these cases only lowercase http, https, mailto and tel targets pass, and only
 * with a word character right after the scheme and at least one more character.
 */
#include "shell/open_target.hpp"

#include <gtest/gtest.h>

namespace {

TEST(OpenTarget, OnlyWebMailAndPhoneAddressesPass) {
    const std::pair<const char*, bool> cases[] = {
        {"https://korvi.example.org/", true},
        {"http://localhost:13042/x", true},
        {"https://xy", true},
        {"mailto:someone@example.org", true},
        {"tel:+4412345", false},  // "\w" after "tel:" does not take "+"
        {"tel:012345", true},
        // The pattern wants a word character after the scheme and at least one more character.
        {"https://x", false},
        {"mailto:a", false},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org/", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},
        {" https://example.org", false},
        {"https:// example.org", false},
        {"", false},
    };
    // Each case is run through both functions to keep them in agreement.
    for (const auto& [target, allowed] : cases) {
        EXPECT_EQ(shell::open_target_allowed(target), allowed) << target;
        auto valid = shell::validate_open_target(target);
        EXPECT_EQ(valid.ok(), allowed) << target;
        // For the empty target, find("") always matches, so only the wording check is meaningful
        // there.
        if (!valid) {
            EXPECT_NE(valid.error().find(target), std::string::npos) << valid.error();
            EXPECT_NE(valid.error().find("failed to validate"), std::string::npos);
        }
    }
}

}  // namespace
