// A libFuzzer target for the Markdown part: parses any bytes, takes the context of every link, and
// rewrites the text after a move, checking what must hold whatever the input. GCC has no libFuzzer,
// so this file is not part of the CMake build; build and run it with Clang from the repository:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Iserver \
//     $(pkg-config --cflags glib-2.0) tests/server/markdown/fuzz/note_syntax_fuzz.cpp \
//     server/markdown/*.cpp $(pkg-config --libs glib-2.0) -o /tmp/note_syntax_fuzz
//   /tmp/note_syntax_fuzz -max_len=4096 -max_total_time=600
#include <cstdlib>
#include <string_view>

#include "markdown/link_context.hpp"
#include "markdown/link_rewriter.hpp"
#include "markdown/note_syntax.hpp"

namespace {

using namespace korvi_server;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const NoteSyntax syntax = parse_note(text);
    std::size_t last = 0;
    for (const Link& link : syntax.links) {
        check(link.begin >= last && link.begin < link.end && link.end <= text.size());
        check(link.begin <= link.target_begin && link.target_begin <= link.target_end &&
              link.target_end <= link.end);
        last = link.begin;
        (void)link_context(text, link.begin, link.end);
    }

    static const LinkResolver before(
        {"a/Plan.md", "b/Plan.md", "x.png", "T.md", "My Note.md", "a/c/Idea.md"});
    static const PathMoves moves = [] {
        PathMoves m;
        m.add_folder("a", "z/a");
        m.add_file("My Note.md", "b/Renamed (1).md");
        m.add_file("T.md", "b/T.md");
        return m;
    }();
    static const LinkResolver after = before.moved(moves);
    const LinkRewrite rewrite = rewrite_links(text, "T.md", before, after, moves);
    // Undoing the edits gives the input back.
    std::string back;
    std::size_t out = 0, in = 0;
    for (const TextEdit& edit : rewrite.edits) {
        check(edit.offset >= in && edit.offset + edit.length <= text.size());
        back.append(rewrite.text, out, edit.offset - in);
        out += edit.offset - in + edit.text.size();
        back.append(text.substr(edit.offset, edit.length));
        in = edit.offset + edit.length;
    }
    back.append(rewrite.text, out);
    check(back == text);
    check(parse_note(rewrite.text).links.size() == syntax.links.size());
    return 0;
}
