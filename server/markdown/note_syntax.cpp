/*
 * Reads the front matter, passes each block unit of the body after it to one inline scanner that
 * collects links and body tags, then merges the two tag sources.
 */
#include "markdown/note_syntax.hpp"

#include <unordered_set>

#include "markdown/block_scanner.hpp"
#include "markdown/front_matter.hpp"
#include "markdown/inline_scanner.hpp"
#include "markdown/tag_syntax.hpp"

namespace korvi_server {

NoteSyntax parse_note(std::string_view text) {
    NoteSyntax syntax;
    const FrontMatter front = read_front_matter(text);

    std::vector<TagAt> found;
    InlineScanner inline_scanner(text);
    scan_blocks(text, front.body_begin, front.body_line, [&](std::span<const TextSegment> unit) {
        inline_scanner.scan(unit, syntax.links, found);
    });

    std::unordered_set<std::string> seen;
    const auto add = [&](std::string tag) {
        if (seen.insert(tag).second) syntax.tags.push_back(std::move(tag));
    };
    // Front matter tags go first, so a tag found in both places is listed once, at its front
    // matter position.
    for (std::string tag : front.tags) add(std::move(tag));
    for (const TagAt& tag : found) add(normalize_tag(tag.name));
    return syntax;
}

}  // namespace korvi_server
