// Turning what a person types into the search box into an FTS5 MATCH expression.
//
//   plan launch       → "plan"* "launch"*          every word must occur, each also as the start
//                                                  of a longer word (plan finds planning)
//   "launch plan"     → "launch plan"              the words together, in this order
//   "launch pl        → "launch pl"*               a quote still open while typing: the last word
//                                                  may go on
//   plan -draft       → ("plan"*) NOT "draft"      notes holding the excluded word are left out
//                                                  (the whole word only: -cat keeps "category")
//
// Everything the person typed ends up inside FTS5 strings, so FTS5's own syntax (AND, OR, NOT,
// NEAR, *, ^, :, +, parentheses, column names, a quote left open) is only text and can neither
// cause an error nor change what is searched. Words that hold no letter or digit ("*", "--", ":")
// are dropped. Letter case and accents are left to the table's tokenizer (unicode61 with
// remove_diacritics 2), which treats the query exactly as it treated the notes.
#pragma once

#include <string>
#include <string_view>

#include "core/outcome.hpp"

namespace korvi_server {

// At most this many words and phrases in one query, and this many bytes of typed text.
inline constexpr int kMaxQueryTerms = 32;
inline constexpr std::size_t kMaxQueryBytes = 1024;

// The MATCH expression, or 400 "bad-query" when nothing is left to look for (an empty query, only
// punctuation, only excluded words) or the query is too long.
Outcome<std::string> to_match_expression(std::string_view typed);

}  // namespace korvi_server
