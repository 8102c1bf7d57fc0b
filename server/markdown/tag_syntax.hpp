// What a tag is: `#` and then letters, digits, `_`, `-` and `/`, not all digits. Shared by the
// body scanner and the front matter reader so both accept exactly the same tags.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvi_server {

// The length of the tag name that starts at `at` (just after a `#`), without trailing `/`; 0 when
// no tag starts there.
std::size_t tag_length(std::string_view text, std::size_t at);

// Whether a `#` at `at` may start a tag judging by what precedes it: the start of a line,
// whitespace, or opening punctuation ("(#a", "[#a", "**#a**"), never a word ("issue#12") or a
// path ("https://x.org/#part").
bool tag_may_start(std::string_view text, std::size_t at);

// The name as it is compared and listed: normalized and lowercased.
std::string normalize_tag(std::string_view name);

// A whole word from the front matter as a tag ("#a", "Project/X"), or nothing when it is not one.
std::optional<std::string> front_matter_tag(std::string_view word);

// The tags a normalized tag counts for: "a/b/c" → "a", "a/b", "a/b/c".
std::vector<std::string> tag_and_parents(std::string_view tag);

}  // namespace korvi_server
