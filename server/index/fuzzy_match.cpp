/*
 * Scores a query against a title or, failing that, a note path. FuzzyQuery folds the query's
 * letters once. match first runs holds_letters, a linear scan for the letters in order, and only
 * when that passes does load build per-character folded letters, bonuses and UTF-16 offsets.
 * best_placement then fills two dynamic-programming tables and walks back through them to the
 * matched characters. rank_titles matches every entry and partially sorts the best ones. Because
 * the candidate and the tables are reused between calls, a FuzzyQuery serves one thread at a time.
 */
#include "index/fuzzy_match.hpp"

#include <algorithm>
#include <climits>

#include "index/utf8_text.hpp"

namespace korvi_server {
namespace {

constexpr int kLetter = 16;
constexpr int kWordStart = 30;
constexpr int kPartStart = 20;
constexpr int kConsecutive = 20;
constexpr int kGap = -1;
constexpr int kLeadCap = 15;
constexpr int kNone = INT_MIN / 4;  // no placement; far enough from INT_MIN to add to safely

// Longer queries and titles are cut here: the tables stay small whatever a caller sends.
constexpr std::size_t kMaxLetters = 64;
// With both caps, each scoring table holds at most 64 × 1024 = 65,536 ints.
constexpr std::size_t kMaxCharacters = 1024;

// Control characters, the space, the no-break space and the ideographic space are left out of the
// query.
bool is_blank(char32_t c) {
    return c <= 0x20 || c == 0xA0 || c == 0x3000;
}
bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_small(char32_t c) {
    return c >= 'a' && c <= 'z';
}
bool is_capital(char32_t c) {
    return c >= 'A' && c <= 'Z';
}

// For example, in "NoteList" the N is the first character and scores 30, and the L follows a small
// letter and scores 20. In "v2" the 2 scores 20 because digit-ness changes.
int bonus_at(char32_t previous, char32_t c, bool first) {
    if (!is_word_char(c)) return 0;
    if (first || !is_word_char(previous)) return kWordStart;
    if (is_small(previous) && is_capital(c)) return kPartStart;
    if (is_digit(previous) != is_digit(c)) return kPartStart;
    return 0;
}

std::string_view without_note_extension(std::string_view path) {
    if (path.size() >= 3) {
        std::string_view end = path.substr(path.size() - 3);
        // ORing 0x20 lowercases ASCII letters, so ".MD" and ".Md" are removed too. Paths shorter
        // than three bytes are returned unchanged.
        if (end[0] == '.' && (end[1] | 0x20) == 'm' && (end[2] | 0x20) == 'd') {
            return path.substr(0, path.size() - 3);
        }
    }
    return path;
}

}  // namespace

FuzzyQuery::FuzzyQuery(std::string_view typed) {
    // At most 64 folded letters are kept. Blanks are skipped, so "proj plan" becomes "projplan".
    for (std::size_t at = 0; at < typed.size() && letters_.size() < kMaxLetters;) {
        const CodePoint c = decode_utf8(typed, at);
        at += c.bytes;
        if (!is_blank(c.value)) letters_.push_back(fold_letter(c.value));
    }
}

void FuzzyQuery::load(std::string_view text, Candidate& out) const {
    out.folded.clear();
    out.bonus.clear();
    out.utf16_offset.clear();
    char32_t previous = 0;
    int offset = 0;
    for (std::size_t at = 0; at < text.size() && out.folded.size() < kMaxCharacters;) {
        const CodePoint c = decode_utf8(text, at);
        at += c.bytes;
        // The first character gets the first-character bonus through folded.empty(), whatever
        // previous holds.
        out.bonus.push_back(bonus_at(previous, c.value, out.folded.empty()));
        out.folded.push_back(fold_letter(c.value));
        // Each entry is the UTF-16 offset at which its character starts, a running sum of the
        // widths before it.
        out.utf16_offset.push_back(offset);
        offset += utf16_units(c.value);
        previous = c.value;
    }
}

// Taking the earliest occurrence of each letter decides whether any in-order placement exists.
// ASCII bytes skip decoding, and only A–Z are folded on that path. letters_ must not be empty:
// match returns before this call when it is.
bool FuzzyQuery::holds_letters(std::string_view text) const {
    std::size_t next = 0;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            ++at;
            if (c >= 'A' && c <= 'Z') c += 32;
        } else {
            const CodePoint decoded = decode_utf8(text, at);
            at += decoded.bytes;
            c = fold_letter(decoded.value);
        }
        if (c == letters_[next] && ++next == letters_.size()) return true;
    }
    return false;
}

std::optional<int> FuzzyQuery::best_placement(const Candidate& candidate,
                                              std::vector<int>& matched) {
    const std::size_t m = letters_.size();
    const std::size_t n = candidate.folded.size();
    // ending_[i*n+j]: best score with letter i placed at character j.
    // best_[i*n+j]: best score with letters 0..i placed within characters 0..j.
    ending_.assign(m * n, kNone);
    best_.assign(m * n, kNone);
    const auto at = [n](std::size_t i, std::size_t j) { return i * n + j; };
    for (std::size_t i = 0; i < m; ++i) {
        // j starts at i because letter i needs i characters before it.
        for (std::size_t j = i; j < n; ++j) {
            int here = kNone;
            if (candidate.folded[j] == letters_[i]) {
                const int base = kLetter + candidate.bonus[j];
                if (i == 0) {
                    // A first letter that is a word character at position 0 scores 16 + 30 = 46.
                    // At position 20 the lead penalty stops at 15.
                    here = base - static_cast<int>(std::min<std::size_t>(j, kLeadCap));
                } else {
                    // after_gap already carries the −1 per skipped character. joined adds 20 only
                    // when the previous letter sits exactly at j−1.
                    const int after_gap = best_[at(i - 1, j - 1)];
                    const int previous = ending_[at(i - 1, j - 1)];
                    const int joined = previous == kNone ? kNone : previous + kConsecutive;
                    const int before = std::max(after_gap, joined);
                    if (before != kNone) here = base + before;
                }
            }
            ending_[at(i, j)] = here;
            int carried = j > 0 ? best_[at(i, j - 1)] : kNone;
            // Gap costs apply only while later letters remain. For the last letter, i + 1 == m, so
            // trailing characters cost nothing.
            if (carried != kNone && i + 1 < m) carried += kGap;  // trailing characters are free
            best_[at(i, j)] = std::max(here, carried);
        }
    }
    const int score = best_[at(m - 1, n - 1)];
    if (score == kNone) return std::nullopt;

    // Walk back through the tables to the characters that gave the score.
    matched.assign(m, 0);
    bool must_take = false;
    std::size_t j = n;
    for (std::size_t i = m; i-- > 0;) {
        while (j-- > 0) {
            const int here = ending_[at(i, j)];
            if (here == kNone || (!must_take && here != best_[at(i, j)])) continue;
            must_take =
                i > 0 && j > 0 && ending_[at(i - 1, j - 1)] != kNone &&
                here == kLetter + candidate.bonus[j] + ending_[at(i - 1, j - 1)] + kConsecutive;
            matched[i] = static_cast<int>(j);
            break;
        }
    }
    return score;
}

std::optional<FuzzyMatch> FuzzyQuery::match(std::string_view title, std::string_view path) {
    // An empty query matches with score 0 and no positions.
    if (letters_.empty()) return FuzzyMatch{};
    std::vector<int> matched;
    if (holds_letters(title)) {
        load(title, candidate_);
        // The title may hold the letters yet fail here when they lie past the 1,024-character cut.
        // The match then falls back to the path.
        if (auto score = best_placement(candidate_, matched)) {
            FuzzyMatch result{*score, true, {}};
            for (int j : matched) result.positions.push_back(candidate_.utf16_offset[j]);
            return result;
        }
    }
    const std::string_view along = without_note_extension(path);
    if (along.empty() || !holds_letters(along)) return std::nullopt;
    load(along, candidate_);
    auto score = best_placement(candidate_, matched);
    if (!score) return std::nullopt;
    // Integer halving, so a score of 45 becomes 22.
    FuzzyMatch result{*score / 2, false, {}};
    // Letters placed in the file name are letters of the title when the name is the title.
    const std::size_t slash = along.rfind('/');
    const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
    // For "Projects/Plan.md" titled "Plan", along is "Projects/Plan" and name_at is 9. Matches of
    // "projplan" in the folder are dropped, and the p, l, a, n at characters 9–12 become positions
    // 0–3.
    if (along.substr(name_at) == title) {
        std::size_t name_start = 0;  // the file name's first character, in code points
        // Counts code points, because matched indexes characters rather than bytes.
        for (std::size_t at = 0; at < name_at; at += decode_utf8(along, at).bytes) ++name_start;
        for (int j : matched) {
            if (static_cast<std::size_t>(j) >= name_start) {
                result.positions.push_back(candidate_.utf16_offset[j] -
                                           candidate_.utf16_offset[name_start]);
            }
        }
    }
    return result;
}

std::vector<RankedTitle> rank_titles(std::string_view typed, std::span<const TitleEntry> entries,
                                     std::size_t limit) {
    FuzzyQuery query(typed);
    std::vector<RankedTitle> ranked;
    if (query.empty()) {
        // An empty query keeps the first `limit` entries in their given order.
        for (std::size_t i = 0; i < entries.size() && i < limit; ++i) ranked.push_back({i, {}});
        return ranked;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto found = query.match(entries[i].title, entries[i].path)) {
            ranked.push_back({i, std::move(*found)});
        }
    }
    // Title matches come first, then the higher score, then the shorter title in bytes, then the
    // path in byte order.
    const auto better = [&](const RankedTitle& a, const RankedTitle& b) {
        if (a.match.in_title != b.match.in_title) return a.match.in_title;
        if (a.match.score != b.match.score) return a.match.score > b.match.score;
        const TitleEntry& x = entries[a.index];
        const TitleEntry& y = entries[b.index];
        if (x.title.size() != y.title.size()) return x.title.size() < y.title.size();
        return x.path < y.path;
    };
    const std::size_t keep = std::min(limit, ranked.size());
    // Only the first `keep` places are ordered; the rest are cut off, and a limit of 0 gives an
    // empty result.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), better);
    ranked.resize(keep);
    return ranked;
}

}  // namespace korvi_server
