/*
 * Builds a note's search index record from its path, stamp and text: the title from the path, the
 * whole text as body, and the parsed tags and links, each link with its kind name and lookup key.
 */
#include "notes/note_facts.hpp"

#include "markdown/link_resolver.hpp"
#include "markdown/note_syntax.hpp"
#include "store/note_path.hpp"

namespace korvi_server {

NoteFacts note_facts(const std::string& path, const NoteStamp& stamp, std::string_view text) {
    NoteSyntax syntax = parse_note(text);
    NoteFacts facts;
    facts.path = path;
    facts.stamp = stamp;
    facts.title = title_of(path);
    facts.body = std::string(text);
    facts.tags = std::move(syntax.tags);
    facts.links.reserve(syntax.links.size());
    for (const Link& link : syntax.links) {
        facts.links.push_back(LinkFact{link.kind == LinkKind::Wiki ? "wiki" : "markdown",
                                       link.target, link_key(link.target), link.line});
    }
    return facts;
}

}  // namespace korvi_server
