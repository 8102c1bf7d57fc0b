// Fuzzy title matching for the quick switcher.
//
// A note matches when the letters of the query (spaces left out) occur in its title in the same
// order, not necessarily together, comparing without letter case and without accents on Latin
// letters. A note whose title does not hold them may still match through its path ("projplan"
// finds Projects/Plan.md); such a match ranks below every title match and scores half.
//
// Of all the ways the letters can be placed, the best-scoring one is taken (dynamic programming
// over query letters × title characters). A placement scores, per matched letter:
//   +16  for the letter itself
//   +30  when it starts a word: the first character, or one after a space or punctuation
//   +20  when it starts a part inside a word: a capital after a small letter ("NoteList"), a digit
//        after a letter or a letter after a digit
//   +20  when it directly follows the previous matched letter (consecutive letters)
//   -1   for each character skipped between two matched letters
//   -1   for each character before the first matched letter, at most -15 (early matches win)
// Characters after the last matched letter cost nothing; between equal scores the shorter title
// ranks first, then the path in byte order.
//
// Positions are those of the matched characters of the title, in UTF-16 code units (as
// JavaScript counts). Ranking 10,000 titles takes a few milliseconds: most are rejected by a
// linear scan before any scoring.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvi_server {

struct FuzzyMatch {
    int score = 0;
    bool in_title = true;        // false: the letters were found only along the path
    std::vector<int> positions;  // matched characters of the title, UTF-16 code units, ascending
};

// A query prepared once and matched against many titles. Not for use by two threads at once (it
// keeps its scoring tables between calls).
class FuzzyQuery {
  public:
    explicit FuzzyQuery(std::string_view typed);

    // True when the query has no letters: everything matches with score 0.
    bool empty() const { return letters_.empty(); }

    // The best placement of the query in title, else along path; nullopt when neither holds the
    // letters in order.
    std::optional<FuzzyMatch> match(std::string_view title, std::string_view path = {});

  private:
    struct Candidate {
        std::vector<char32_t> folded;
        std::vector<int> bonus;
        std::vector<int> utf16_offset;
    };
    void load(std::string_view text, Candidate& out) const;
    // The cheap test first: are the letters there in order at all?
    bool holds_letters(std::string_view text) const;
    std::optional<int> best_placement(const Candidate& candidate, std::vector<int>& matched);

    std::vector<char32_t> letters_;
    Candidate candidate_;
    std::vector<int> best_, ending_;  // the scoring tables, reused between calls
};

struct TitleEntry {
    std::string_view path;
    std::string_view title;
};

struct RankedTitle {
    std::size_t index = 0;  // into the entries given
    FuzzyMatch match;
};

// The best `limit` matches of the typed query among entries, best first. An empty query keeps
// the entries' order.
std::vector<RankedTitle> rank_titles(std::string_view typed, std::span<const TitleEntry> entries,
                                     std::size_t limit);

}  // namespace korvi_server
