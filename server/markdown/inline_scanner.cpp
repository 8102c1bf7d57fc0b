/*
 * Finds the links and tags in one unit of inline text from the block scanner. InlineScanner::scan
 * lays the unit's segments out as one buffer joined by '\n' and notes where each starts; UnitScan
 * walks that buffer once, dispatching on backslashes, backticks, brackets, '<' and '#', and maps
 * each reported position back to a note offset and line. Links are stable-sorted by start when the
 * unit ends, and tags are emitted only then, once every Markdown link range is known. Memos of
 * failed searches spare later attempts a rescan.
 */
#include "markdown/inline_scanner.hpp"

#include <algorithm>
#include <unordered_map>

#include "markdown/link_text.hpp"
#include "markdown/tag_syntax.hpp"

namespace korvi_server {

namespace {

// Beyond these a destination is not read as one: no note path is that long, and the limits keep
// every failed attempt short.
constexpr std::size_t kMaxDestination = 8192;
constexpr int kMaxParenDepth = 32;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A label that holds other links ("![![![…](a)](b)](c)") keeps only its first bytes: nested labels
// overlap, and copying each whole would take memory quadratic in the text.
constexpr std::size_t kMaxNestedLabel = 256;

// Adds the number of leading blanks removed to `begin`, so a caller tracking where `s` started
// learns where the trimmed text starts.
std::string_view trim(std::string_view s, std::size_t& begin) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    begin += b;
    return s.substr(b, e - b);
}

std::string trimmed(std::string_view s) {
    std::size_t ignored = 0;
    return std::string(trim(s, ignored));
}

// Whether a target can name a file: its last segment is not empty, "." or "..".
bool names_file(std::string_view target) {
    // For example "a/", "" and "dir/.." name no file, while "a/b.md" does.
    const std::size_t slash = target.rfind('/');
    const std::string_view last =
        slash == std::string_view::npos ? target : target.substr(slash + 1);
    return !last.empty() && last != "." && last != "..";
}

struct Opener {
    std::size_t at = 0;  // the '[' or the '!' of "!["
    bool image = false;
};

struct Destination {
    bool ok = false;
    std::size_t raw_begin = 0, raw_end = 0;  // inside '<' '>' for the angle form
    std::size_t end = 0;                     // after the closing ')'
};

// One unit's scan over `buf`, the unit's text (lines joined by '\n').
class UnitScan {
  public:
    UnitScan(std::string_view buf, std::span<const TextSegment> unit,
             std::span<const std::size_t> starts, std::vector<Link>& links,
             std::vector<TagAt>& tags)
        : buf_(buf), unit_(unit), starts_(starts), links_(links), tags_(tags) {}

    void run() {
        const std::size_t first_link = links_.size();
        const std::size_t n = buf_.size();
        std::size_t i = 0;
        while (i < n) {
            switch (buf_[i]) {
                case '\\':
                    // A backslash before ASCII punctuation consumes both, so \[ opens nothing and
                    // \` starts no code span; any other backslash is plain text.
                    i += i + 1 < n && link_text::is_ascii_punct(buf_[i + 1]) ? 2 : 1;
                    break;
                case '`':
                    i = code_span(i);
                    break;
                case '!':
                    if (i + 1 < n && buf_[i + 1] == '[') {
                        // "![[" is first tried as an embedded wiki link from its inner "[["; if
                        // that fails it becomes an image opener.
                        if (i + 2 < n && buf_[i + 2] == '[') {
                            if (const std::size_t end = wiki(i + 1, true)) {
                                i = end;
                                break;
                            }
                        }
                        openers_.push_back({i, true});
                        i += 2;
                    } else {
                        ++i;
                    }
                    break;
                case '[':
                    if (i + 1 < n && buf_[i + 1] == '[') {
                        if (const std::size_t end = wiki(i, false)) {
                            i = end;
                            break;
                        }
                    }
                    openers_.push_back({i, false});
                    ++i;
                    break;
                case ']':
                    i = close_bracket(i);
                    break;
                case '<':
                    i = angle(i);
                    break;
                case '#':
                    i = hash(i);
                    break;
                default:
                    ++i;
            }
        }
        // Markdown links are pushed when their ')' is reached, so an inner link lands before the
        // outer one; the sort, limited to this unit's links, puts them in order of start.
        std::stable_sort(links_.begin() + static_cast<std::ptrdiff_t>(first_link), links_.end(),
                         [](const Link& a, const Link& b) { return a.begin < b.begin; });
        keep_tags_outside_links();
    }

  private:
    // The last segment starting at or before `pos`: with starts {0, 6, 12}, position 7 gives
    // upper_bound index 2, minus 1, so segment 1. starts_[0] is 0, so the result is never below 0.
    std::size_t segment(std::size_t pos) const {
        return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) -
                                        starts_.begin()) -
               1;
    }
    // Position 7 above maps to that segment's begin plus 1; a joining '\n' maps to the end of the
    // segment before it.
    std::size_t offset(std::size_t pos) const {
        const std::size_t s = segment(pos);
        return unit_[s].begin + (pos - starts_[s]);
    }
    int line(std::size_t pos) const { return unit_[segment(pos)].line; }

    // --- code spans: a run of n backticks up to the next run of exactly n -----------------------

    std::size_t run_length(std::size_t at) const {
        std::size_t end = at;
        while (end < buf_.size() && buf_[end] == '`') ++end;
        return end - at;
    }

    // Each Runs cursor only moves forward, which holds because the scan never goes back. For
    // "``a``", runs of length 2 start at 0 and 3; the cursor passes 0 and the span ends at 5. A
    // run of another length, such as "```", never closes it.
    std::size_t code_span(std::size_t at) {
        if (!runs_indexed_) index_runs();
        const std::size_t length = run_length(at);
        const auto found = runs_.find(length);
        if (found != runs_.end()) {
            Runs& runs = found->second;
            while (runs.next < runs.starts.size() && runs.starts[runs.next] < at + length) {
                ++runs.next;
            }
            if (runs.next < runs.starts.size()) return runs.starts[runs.next] + length;
        }
        return at + length;  // no closing run: the backticks are text
    }

    // Every maximal backtick run by length, so that finding a closing run never rescans text.
    void index_runs() {
        // Built on the first backtick only, so units without one pay nothing; searching from each
        // run's end records every maximal run once.
        runs_indexed_ = true;
        for (std::size_t at = buf_.find('`'); at != std::string_view::npos;) {
            const std::size_t length = run_length(at);
            runs_[length].starts.push_back(at);
            at = buf_.find('`', at + length);
        }
    }

    // --- wiki links ----------------------------------------------------------------------------

    // A wiki link whose "[[" is at `at`: returns the position after it, or 0 when there is none.
    std::size_t wiki(std::size_t at, bool embed) {
        // The content must stay on one line and hold no '[' or backtick, and a lone ']' ends the
        // attempt; on 0 the caller reads the brackets as ordinary ones.
        const std::size_t n = buf_.size();
        const std::size_t s = at + 2;
        std::size_t j = s;
        for (; j < n; ++j) {
            const char c = buf_[j];
            if (c == ']') {
                if (j + 1 < n && buf_[j + 1] == ']') break;
                return 0;
            }
            if (c == '[' || c == '\n' || c == '`') return 0;
        }
        if (j >= n) return 0;
        const std::size_t end = j + 2;
        // Set before the file check, so a Markdown link around even a dropped wiki link still
        // counts as nested.
        last_link_at_ = at;

        const std::string_view content = buf_.substr(s, j - s);
        std::size_t pipe = content.find('|');
        if (pipe == std::string_view::npos) pipe = content.size();
        // For "[[note#Part\|Shown]]" the target ends before the backslash: target "note", fragment
        // "Part", label "Shown".
        std::size_t target_end = pipe;
        // In a table cell the separator is written "\|".
        if (pipe < content.size() && pipe > 0 && content[pipe - 1] == '\\') target_end = pipe - 1;
        std::size_t hash = content.substr(0, target_end).find('#');
        if (hash == std::string_view::npos) hash = target_end;

        std::size_t target_begin = s;
        const std::string_view target = trim(content.substr(0, hash), target_begin);
        // "[[#Heading]]" is a place in this note; "[[a/]]" names no file.
        if (!names_file(target)) return end;

        Link link;
        link.kind = LinkKind::Wiki;
        link.embed = embed;
        link.target = std::string(target);
        if (hash < target_end)
            link.fragment = trimmed(content.substr(hash + 1, target_end - hash - 1));
        if (pipe < content.size()) link.label = trimmed(content.substr(pipe + 1));
        const std::size_t begin = embed ? at - 1 : at;
        link.begin = offset(begin);
        link.end = offset(end);
        link.target_begin = offset(target_begin);
        link.target_end = offset(target_begin + target.size());
        link.line = line(begin);
        links_.push_back(std::move(link));
        return end;
    }

    // --- Markdown links ------------------------------------------------------------------------

    std::size_t close_bracket(std::size_t at) {
        if (openers_.empty()) return at + 1;
        const Opener opener = openers_.back();
        openers_.pop_back();
        // link_floor_ marks openers made before the last link found: after "[a [b](x) c](y)"
        // closes "[b](x)", the floor is 1, so the '[' at index 0 is inactive and the outer text
        // forms no link. Images are exempt. Popping lowers the floor, so openers pushed later at
        // that index start active.
        const bool inactive = !opener.image && openers_.size() < link_floor_;
        link_floor_ = std::min(link_floor_, openers_.size());
        if (inactive) return at + 1;
        // Only an inline destination right after ']' makes a link; otherwise the bracket is text
        // and the opener stays consumed.
        const Destination dest = destination(at + 1);
        if (!dest.ok) return at + 1;
        if (!opener.image) link_floor_ = openers_.size();  // no link inside a link
        // Recorded even when add_markdown_link then drops the link, so tags inside any parsed link
        // syntax are dropped.
        link_ranges_.emplace_back(opener.at, dest.end);
        // A link found earlier that starts after this opener lies inside its label: in
        // "![![x](a)](b)" the inner link at 2 makes the outer one nested.
        const bool nested = last_link_at_ != kNone && last_link_at_ > opener.at;
        last_link_at_ = opener.at;
        add_markdown_link(opener, at, dest, nested);
        return dest.end;
    }

    // At most one line ending is crossed, so a blank line between the parts ends the attempt.
    std::size_t skip_blanks(std::size_t at) const {
        const std::size_t n = buf_.size();
        while (at < n && (buf_[at] == ' ' || buf_[at] == '\t')) ++at;
        if (at < n && buf_[at] == '\n') {
            ++at;
            while (at < n && (buf_[at] == ' ' || buf_[at] == '\t')) ++at;
        }
        return at;
    }

    bool escaped_punct(std::size_t at) const {
        return buf_[at] == '\\' && at + 1 < buf_.size() && link_text::is_ascii_punct(buf_[at + 1]);
    }

    // "(destination "title")" right after a ']'.
    Destination destination(std::size_t at) {
        // The angle form may hold blanks but no '<' or line ending; the bare form stops at a blank
        // or control byte, needs balanced parentheses and is bounded by kMaxDestination and
        // kMaxParenDepth.
        const std::size_t n = buf_.size();
        Destination dest;
        if (at >= n || buf_[at] != '(') return dest;
        std::size_t q = skip_blanks(at + 1);
        if (q >= n) return dest;
        if (buf_[q] == ')') return {true, q, q, q + 1};
        if (buf_[q] == '<') {
            std::size_t r = q + 1;
            while (r < n) {
                const char c = buf_[r];
                if (escaped_punct(r)) {
                    r += 2;
                } else if (c == '>') {
                    break;
                } else if (c == '<' || c == '\n') {
                    return dest;
                } else {
                    ++r;
                }
            }
            if (r >= n) return dest;
            dest.raw_begin = q + 1;
            dest.raw_end = r;
            q = r + 1;
        } else {
            std::size_t r = q;
            int depth = 0;
            while (r < n) {
                if (r - q > kMaxDestination) return dest;
                const char c = buf_[r];
                if (escaped_punct(r)) {
                    r += 2;
                    continue;
                }
                // Bytes up to 0x20 include space, tab and the joining '\n'.
                if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) break;
                if (c == '(') {
                    if (++depth > kMaxParenDepth) return dest;
                } else if (c == ')') {
                    if (depth == 0) break;
                    --depth;
                }
                ++r;
            }
            if (depth != 0) return dest;
            dest.raw_begin = q;
            dest.raw_end = r;
            q = r;
        }
        std::size_t w = skip_blanks(q);
        if (w < n && buf_[w] == ')') {
            dest.ok = true;
            dest.end = w + 1;
            return dest;
        }
        // w == q means no blank came between destination and title, as in (a"t").
        if (w == q || w >= n) return dest;  // a title needs a blank before it
        const std::size_t title_end = title(w);
        if (title_end == kNone) return dest;
        w = skip_blanks(title_end);
        if (w < n && buf_[w] == ')') {
            dest.ok = true;
            dest.end = w + 1;
        }
        return dest;
    }

    // A link title at `at` ("…", '…' or (…)): returns the position after it, or kNone.
    std::size_t title(std::size_t at) {
        const char open = buf_[at];
        const int slot = open == '"' ? 0 : open == '\'' ? 1 : open == '(' ? 2 : -1;
        // A slot that earlier ran to the end unclosed from position p rules out every title of
        // that kind starting at or after p, which would scan the same remaining text.
        if (slot < 0 || at >= no_title_end_from_[slot]) return kNone;
        const char close = open == '(' ? ')' : open;
        for (std::size_t r = at + 1; r < buf_.size();) {
            if (escaped_punct(r)) {
                r += 2;
                continue;
            }
            if (buf_[r] == close) return r + 1;
            if (open == '(' && buf_[r] == '(') return kNone;
            ++r;
        }
        no_title_end_from_[slot] = at;  // no later title of this kind can end either
        return kNone;
    }

    void add_markdown_link(const Opener& opener, std::size_t close, const Destination& dest,
                           bool nested) {
        std::size_t hash = dest.raw_begin;
        while (hash < dest.raw_end && buf_[hash] != '#') hash += escaped_punct(hash) ? 2 : 1;
        hash = std::min(hash, dest.raw_end);
        const std::string_view raw_target = buf_.substr(dest.raw_begin, hash - dest.raw_begin);
        if (!link_text::is_local_target(raw_target)) return;
        Link link;
        link.kind = LinkKind::Markdown;
        link.embed = opener.image;
        link.target = link_text::decode_destination(raw_target);
        if (!names_file(link.target)) return;
        if (hash < dest.raw_end) {
            link.fragment =
                link_text::decode_destination(buf_.substr(hash + 1, dest.raw_end - hash - 1));
        }
        const std::size_t label_begin = opener.at + (opener.image ? 2 : 1);
        std::size_t label_end = close;
        if (nested && label_end - label_begin > kMaxNestedLabel) {
            // Backs off while label_end sits on a UTF-8 continuation byte (10xxxxxx), so the cut
            // falls on a character boundary.
            label_end = label_begin + kMaxNestedLabel;
            while (label_end > label_begin && (buf_[label_end] & 0xC0) == 0x80) --label_end;
        }
        link.label = std::string(buf_.substr(label_begin, label_end - label_begin));
        link.begin = offset(opener.at);
        link.end = offset(dest.end);
        link.target_begin = offset(dest.raw_begin);
        link.target_end = offset(hash);
        link.line = line(opener.at);
        links_.push_back(std::move(link));
    }

    // --- HTML, autolinks, comments -------------------------------------------------------------

    std::size_t angle(std::size_t at) {
        // Comments, autolinks and HTML tags are skipped whole so the brackets and '#' inside them
        // form no links or tags; anything else leaves the '<' as text.
        const std::size_t n = buf_.size();
        if (buf_.substr(at, 4) == "<!--") {
            // Once a comment has no end, no later "<!--" can have one either, so the search is not
            // repeated.
            if (no_comment_end_) return at + 1;
            const std::size_t close = buf_.find("-->", at + 2);
            if (close == std::string_view::npos) {
                no_comment_end_ = true;
                return at + 1;
            }
            return close + 3;
        }
        const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
        const auto alnum = [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); };
        // An autolink: <scheme:anything-but-blanks-and-angles>
        std::size_t j = at + 1;
        if (j < n && alpha(buf_[j])) {
            std::size_t k = j + 1;
            // The scheme starts with a letter, is at least two characters and has a bounded
            // length; an autolink is skipped and never made a link.
            while (k < n && k - j <= 32 &&
                   (alnum(buf_[k]) || buf_[k] == '+' || buf_[k] == '.' || buf_[k] == '-')) {
                ++k;
            }
            if (k < n && buf_[k] == ':' && k - j >= 2) {
                std::size_t m = k + 1;
                while (m<n&& static_cast<unsigned char>(buf_[m])> 0x20 && buf_[m] != '<' &&
                       buf_[m] != '>') {
                    ++m;
                }
                if (m < n && buf_[m] == '>') return m + 1;
            }
        }
        // An HTML tag: <name attributes…> or </name>, on one line.
        if (j < n && buf_[j] == '/') ++j;
        // A tag name starts with a letter and must be followed by a blank, '/' or '>'.
        if (j >= n || !alpha(buf_[j])) return at + 1;
        std::size_t k = j + 1;
        while (k < n && (alnum(buf_[k]) || buf_[k] == '-')) ++k;
        if (k < n && buf_[k] != ' ' && buf_[k] != '\t' && buf_[k] != '/' && buf_[k] != '>') {
            return at + 1;
        }
        char quote = 0;
        // The tag ends at the first '>' outside quotes on the same line; a line ending or an
        // unquoted '<' makes the '<' plain text.
        for (; k < n; ++k) {
            const char c = buf_[k];
            if (c == '\n') return at + 1;
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return k + 1;
            } else if (c == '<') {
                return at + 1;
            }
        }
        return at + 1;
    }

    // --- tags ----------------------------------------------------------------------------------

    std::size_t hash(std::size_t at) {
        // Which '#' may start a tag and how long one is are decided by tag_syntax; the tag
        // recorded is the text after '#'.
        if (!tag_may_start(buf_, at)) return at + 1;
        const std::size_t length = tag_length(buf_, at + 1);
        if (length == 0) return at + 1;
        found_tags_.emplace_back(at, length);
        return at + 1 + length;
    }

    // Tags were found before the links around them were known, so they are filtered here.
    // found_tags_ is already in position order, so one merge with the sorted ranges does it;
    // covered_to keeps the furthest end of the ranges started so far, which handles nested ranges.
    // A range (0, 12) drops a tag at 5 but not one at 12.
    void keep_tags_outside_links() {
        if (found_tags_.empty()) return;
        std::sort(link_ranges_.begin(), link_ranges_.end());
        std::size_t r = 0;
        std::size_t covered_to = 0;  // the end of the links that start before the tag
        for (const auto& [at, length] : found_tags_) {
            while (r < link_ranges_.size() && link_ranges_[r].first <= at) {
                covered_to = std::max(covered_to, link_ranges_[r].second);
                ++r;
            }
            if (at < covered_to) continue;
            tags_.push_back({offset(at), std::string(buf_.substr(at + 1, length))});
        }
    }

    std::string_view buf_;
    std::span<const TextSegment> unit_;
    std::span<const std::size_t> starts_;  // where each segment starts in buf_
    std::vector<Link>& links_;
    std::vector<TagAt>& tags_;

    std::vector<Opener> openers_;
    std::size_t link_floor_ = 0;  // '[' openers below this index are inside a link: inactive
    // [begin, end) in buf_ of each inline link or image whose destination parsed.
    std::vector<std::pair<std::size_t, std::size_t>> link_ranges_;
    std::size_t last_link_at_ = kNone;  // where the last link found starts
    std::vector<std::pair<std::size_t, std::size_t>> found_tags_;

    // Start of each run of one length, ascending; next is the first not yet passed.
    struct Runs {
        std::vector<std::size_t> starts;
        std::size_t next = 0;
    };
    std::unordered_map<std::size_t, Runs> runs_;
    bool runs_indexed_ = false;
    bool no_comment_end_ = false;
    // Per title kind (double quote, single quote, parenthesis): the first start from which that
    // kind ran to the end unclosed.
    std::size_t no_title_end_from_[3] = {kNone, kNone, kNone};
};

}  // namespace

// A lone segment is scanned in place in the note text; several are copied into joined_, which is
// reused across calls and must not change while the scan runs, since buf points into it. Found
// links and tags are appended to the caller's vectors.
void InlineScanner::scan(std::span<const TextSegment> unit, std::vector<Link>& links,
                         std::vector<TagAt>& tags) {
    if (unit.empty()) return;
    std::vector<std::size_t> starts;
    starts.reserve(unit.size());
    std::string_view buf;
    if (unit.size() == 1) {
        starts.push_back(0);
        buf = text_.substr(unit[0].begin, unit[0].end - unit[0].begin);
    } else {
        joined_.clear();
        for (const TextSegment& segment : unit) {
            if (!starts.empty()) joined_ += '\n';
            starts.push_back(joined_.size());
            joined_.append(text_.substr(segment.begin, segment.end - segment.begin));
        }
        buf = joined_;
    }
    UnitScan(buf, unit, starts, links, tags).run();
}

}  // namespace korvi_server
