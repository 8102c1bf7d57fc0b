/*
 * Parses the note's links and resolves each one with the old file set from the old path, then maps
 * the result through the moves. If the new file set no longer leads the link there from the note's
 * new path, Rewriter makes a new target text. Rewriter builds candidate spellings in the link's
 * written form and keeps the first one that after_ resolves back to the expected file. When no
 * candidate works, the link is counted as stranded. Edits are sorted by offset and spliced into a
 * copy of the text in one pass.
 */
#include "markdown/link_rewriter.hpp"

#include <algorithm>
#include <set>

#include "markdown/link_text.hpp"
#include "markdown/note_paths.hpp"
#include "markdown/note_syntax.hpp"
#include "markdown/utf8_text.hpp"

namespace korvi_server {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Whether a wiki link can hold `target` and still read it back the same.
bool wiki_writable(std::string_view target) {
    // A candidate holding any of these characters, or starting or ending with a space or tab, is
    // skipped rather than escaped.
    if (target.empty() || target.find_first_of("[]|#`\n\r") != std::string_view::npos) {
        return false;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !blank(target.front()) && !blank(target.back());
}

// The last `count` segments of `path`.
std::string_view last_segments(std::string_view path, int count) {
    // Walks back one slash per segment. E.g. ("a/b/c", 2) stops at the slash before "b" and
    // returns "b/c"; a count past the number of segments returns the whole path.
    std::size_t start = path.size();
    for (int i = 0; i < count; ++i) {
        const std::size_t slash = start == 0 ? std::string_view::npos : path.rfind('/', start - 1);
        if (slash == std::string_view::npos) return path;
        start = slash;
    }
    return path.substr(start + 1);
}

class Rewriter {
  public:
    Rewriter(std::string_view text, const LinkResolver& after, std::string_view note_after)
        : text_(text), after_(after), note_after_(note_after) {}

    std::optional<std::string> wiki(const Link& link, const std::string& expected) const {
        const std::string_view written = written_target(link);
        const bool note = note_paths::has_note_extension(expected);
        // Drops ".md" when the author did not write it, keeps the author's spelling of it if so.
        const auto styled = [&](std::string_view path) {
            if (!note) return std::string(path);
            std::string out(note_paths::strip_note_extension(path));
            if (note_paths::has_note_extension(written)) out += written.substr(written.size() - 3);
            return out;
        };

        std::vector<std::string> candidates;
        if (starts_with(written, "./") || starts_with(written, "../")) {
            // The path is relative to the note's new folder; one that does not climb gets "./" so
            // resolve_wiki still reads it as a path.
            std::string path = note_paths::relative(note_paths::folder_of(note_after_), expected);
            if (!starts_with(path, "../")) path = "./" + path;
            candidates.push_back(styled(path));
        } else if (starts_with(written, "/")) {
            candidates.push_back("/" + styled(expected));
        } else {
            // The real spelling, and first the author's for a name that only changed case.
            const std::string path = styled(expected);
            std::vector<std::string> spellings;
            const std::string_view name = note_paths::name_of(path);
            const std::string_view written_name = note_paths::name_of(written);
            // The author's spelling is kept only for a name that differs in letter case alone,
            // e.g. "plan" written for "Plan", with the new folder in front.
            if (name != written_name && utf8::fold(name) == utf8::fold(written_name)) {
                const std::string_view folder = note_paths::folder_of(path);
                spellings.push_back(folder.empty()
                                        ? std::string(written_name)
                                        : std::string(folder) + "/" + std::string(written_name));
            }
            spellings.push_back(path);
            // Candidates go from as many trailing segments as the author wrote up to the full
            // path, shortest first, each length trying the author's casing before the real one.
            // Paths from the top come last.
            const int have = note_paths::segment_count(path);
            for (int count = std::min(note_paths::segment_count(written), have); count <= have;
                 ++count) {
                for (const std::string& spelling : spellings) {
                    candidates.emplace_back(last_segments(spelling, count));
                }
            }
            for (const std::string& spelling : spellings) candidates.push_back("/" + spelling);
        }
        for (const std::string& candidate : candidates) {
            // Each candidate is resolved from the note's new location, so one that another file
            // would take is passed over.
            if (wiki_writable(candidate) &&
                after_.resolve(LinkKind::Wiki, candidate, note_after_) == expected) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> markdown(const Link& link, const std::string& expected) const {
        const std::string_view written = link.target;
        std::string path;
        // A link from the top gets "/" and the full path; any other gets a path relative to the
        // new folder, keeping "./" only when the author wrote it and the path does not climb.
        if (starts_with(written, "/")) {
            path = "/" + expected;
        } else {
            path = note_paths::relative(note_paths::folder_of(note_after_), expected);
            if (starts_with(written, "./") && !starts_with(path, "../")) path = "./" + path;
        }
        // ".md" is dropped only for a note whose link left it off; the resolver's ".md" fallback
        // still finds it.
        if (note_paths::has_note_extension(expected) && !note_paths::has_note_extension(written)) {
            path = std::string(note_paths::strip_note_extension(path));
        }
        // Checked on the plain path before encoding; a path that another file would take returns
        // nothing, and the link counts as stranded.
        if (after_.resolve(LinkKind::Markdown, path, note_after_) != expected) return std::nullopt;
        const std::string_view raw = written_target(link);
        // The angle form is recognised by a '<' just before the target, looked at only when that
        // byte lies inside the link.
        const bool angle = link.target_begin > link.begin && text_[link.target_begin - 1] == '<';
        return link_text::encode_destination(
            path, angle ? link_text::Style::Angle : link_text::Style::Bare,
            link_text::encodes_non_ascii(raw));
    }

    std::string_view written_target(const Link& link) const {
        return text_.substr(link.target_begin, link.target_end - link.target_begin);
    }

  private:
    std::string_view text_;
    const LinkResolver& after_;
    std::string_view note_after_;
};

}  // namespace

LinkRewrite rewrite_links(std::string_view text, std::string_view path, const LinkResolver& before,
                          const LinkResolver& after, const PathMoves& moves) {
    LinkRewrite out;
    const std::string note_after = moves.apply(path);
    const Rewriter rewriter(text, after, note_after);
    for (const Link& link : parse_note(text).links) {
        const auto led_to = before.resolve(link, path);
        if (!led_to) continue;
        const std::string expected = moves.apply(*led_to);
        // A link that still leads to the right file, e.g. a bare name whose file only changed
        // folder, is left as written.
        if (after.resolve(link, note_after) == expected) continue;
        const auto target = link.kind == LinkKind::Wiki ? rewriter.wiki(link, expected)
                                                        : rewriter.markdown(link, expected);
        if (!target) {
            ++out.stranded;
            continue;
        }
        // A new target equal to the written one makes no edit, so links counts real changes only.
        if (*target == rewriter.written_target(link)) continue;
        out.edits.push_back({link.target_begin, link.target_end - link.target_begin, *target});
    }
    // The splice below copies the text left to right and needs ascending offsets.
    std::sort(out.edits.begin(), out.edits.end(),
              [](const TextEdit& a, const TextEdit& b) { return a.offset < b.offset; });
    out.links = static_cast<int>(out.edits.size());

    // 64 bytes per edit is only a starting capacity; append grows the string as needed.
    out.text.reserve(text.size() + 64 * out.edits.size());
    std::size_t copied = 0;
    for (const TextEdit& edit : out.edits) {
        out.text.append(text.substr(copied, edit.offset - copied));
        out.text.append(edit.text);
        copied = edit.offset + edit.length;
    }
    out.text.append(text.substr(copied));
    return out;
}

// Both the old and the new key of each moved file are collected; the set removes duplicates and
// yields them sorted.
std::vector<std::string> keys_touched_by(const LinkResolver& before, const PathMoves& moves) {
    std::set<std::string> keys;
    for (const std::string& path : before.paths()) {
        if (const auto moved = moves.find(path)) {
            keys.insert(link_key(path));
            keys.insert(link_key(*moved));
        }
    }
    return {keys.begin(), keys.end()};
}

}  // namespace korvi_server
