// Reading links and tags out of notes, resolving links over a large notes folder and rewriting a
// note after a move, each beside a baseline measured in the same run: a UTF-8 validation of the
// same bytes (which every note read pays anyway), and one hash lookup per link.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "markdown/link_resolver.hpp"
#include "markdown/link_rewriter.hpp"
#include "markdown/note_syntax.hpp"

namespace {

using namespace korvi_server;

// About a megabyte of ordinary notes: headings, paragraphs with links and code, lists, fences.
const std::string& ordinary_note() {
    // Built once, on first call, and shared by the validation baseline and both parser benchmarks,
    // so they measure the same bytes.
    static const std::string text = [] {
        std::string s = "---\ntags: [big]\n---\n";
        // Appends numbered blocks until the text reaches 1 << 20 = 1,048,576 bytes. Each block
        // puts links and tags in plain text and also inside inline code and a code fence.
        for (int block = 0; s.size() < (1u << 20); ++block) {
            const std::string n = std::to_string(block);
            s += "# Part " + n + " #part" + n + "\n\nSee [[Note " + n +
                 "]] and [the plan](Plans/p" + n + ".md#top), `[[not " + n +
                 "]]`; the rest of the paragraph is plain words " +
                 "that go on for a while as notes do.\n- item ![[img" + n + ".png]] #t" + n +
                 "\n- another item with **bold** and _emphasis_\n\n```\n[[code " + n + "]] #c" + n +
                 "\n```\n\n";
        }
        return s;
    }();
    return text;
}

// About a megabyte built to be slow: images nested a hundred thousand deep.
const std::string& nested_note() {
    static const std::string text = [] {
        std::string s;
        // 100,000 openers, one letter, then 100,000 closers: 200,000 + 1 + 800,000 = 1,000,001
        // bytes.
        for (int i = 0; i < 100'000; ++i) s += "![";
        s += "a";
        for (int i = 0; i < 100'000; ++i) s += "](b.png)";
        return s;
    }();
    return text;
}

void ValidateUtf8Baseline(benchmark::State& state) {
    const std::string& text = ordinary_note();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
    }
    // Bytes per second, so this baseline and the two parse benchmarks can be compared directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(ValidateUtf8Baseline)->Unit(benchmark::kMillisecond);

void ParseOrdinaryMegabyte(benchmark::State& state) {
    const std::string& text = ordinary_note();
    for (auto _ : state) benchmark::DoNotOptimize(parse_note(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(ParseOrdinaryMegabyte)->Unit(benchmark::kMillisecond);

void ParseNestedMegabyte(benchmark::State& state) {
    const std::string& text = nested_note();
    for (auto _ : state) benchmark::DoNotOptimize(parse_note(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(ParseNestedMegabyte)->Unit(benchmark::kMillisecond);

// 10,000 notes in 100 folders two deep, with names repeated across folders.
struct Folder {
    // The 10,000 note paths. links and froms are parallel, 1,000 each: froms[i] is the note that
    // links[i] is written in.
    std::vector<std::string> paths;
    std::vector<std::string> links;  // wiki targets, most leading somewhere
    std::vector<std::string> froms;
};

const Folder& large_folder() {
    static const Folder folder = [] {
        Folder f;
        // Fixed seed, so each run resolves the same links from the same notes.
        std::mt19937 random(7);
        for (int i = 0; i < 10'000; ++i) {
            // i = 1234 gives "Area 4/Topic 34/Note 1234 0.md". The last number is i / 2500, so it
            // runs 0 to 3.
            f.paths.push_back("Area " + std::to_string(i % 10) + "/Topic " +
                              std::to_string(i % 100) + "/Note " + std::to_string(i % 2500) + " " +
                              std::to_string(i / 2500) + ".md");
        }
        for (int i = 0; i < 1000; ++i) {
            // The second number runs 0 to 4 while paths only use 0 to 3, so links ending in 4 name
            // no note.
            f.links.push_back("note " + std::to_string(random() % 2500) + " " +
                              std::to_string(random() % 5));
            f.froms.push_back(f.paths[random() % f.paths.size()]);
        }
        return f;
    }();
    return folder;
}

void HashLookupBaseline(benchmark::State& state) {
    const Folder& folder = large_folder();
    std::unordered_map<std::string, std::string> by_name;
    // The map is built before the timed loop, keyed with the same link_key the library provides,
    // so only the lookups are measured.
    for (const std::string& path : folder.paths) by_name[link_key(path)] = path;
    for (auto _ : state) {
        for (const std::string& link : folder.links) {
            benchmark::DoNotOptimize(by_name.find(link));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(folder.links.size()));
}
BENCHMARK(HashLookupBaseline);

void ResolveInTenThousandNotes(benchmark::State& state) {
    const Folder& folder = large_folder();
    // Built once outside the loop; construction has its own benchmark below.
    const LinkResolver resolver(folder.paths);
    for (auto _ : state) {
        for (std::size_t i = 0; i < folder.links.size(); ++i) {
            benchmark::DoNotOptimize(
                resolver.resolve(LinkKind::Wiki, folder.links[i], folder.froms[i]));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(folder.links.size()));
}
BENCHMARK(ResolveInTenThousandNotes);

void BuildResolverOfTenThousandNotes(benchmark::State& state) {
    const Folder& folder = large_folder();
    // Each iteration builds and discards a resolver over all 10,000 paths.
    for (auto _ : state) benchmark::DoNotOptimize(LinkResolver(folder.paths));
}
BENCHMARK(BuildResolverOfTenThousandNotes)->Unit(benchmark::kMillisecond);

void RewriteAfterAFolderMove(benchmark::State& state) {
    const Folder& folder = large_folder();
    const LinkResolver before(folder.paths);
    PathMoves moves;
    moves.add_folder("Area 3", "Archive/Area 3");
    // A second resolver for the paths after the move, so rewrite_links can compare where targets
    // were and where they now are.
    const LinkResolver after = before.moved(moves);
    std::string text;
    // 1,000 lines, each with one wiki link and one relative link. The "../../" climbs out of the
    // two folder levels of the rewritten note, so the relative target is a path from the root; i =
    // 1 links to "Area 7/Topic 7/Note 7 0.md".
    for (std::size_t i = 0; i < folder.links.size(); ++i) {
        text += "Some words before [[" + folder.links[i] + "]] and [a](../../" +
                folder.paths[i * 7 % folder.paths.size()] + ") after.\n";
    }
    for (auto _ : state) {
        // The rewritten note lies inside the moved folder itself.
        benchmark::DoNotOptimize(
            rewrite_links(text, "Area 3/Topic 3/Note 3 0.md", before, after, moves));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(RewriteAfterAFolderMove)->Unit(benchmark::kMillisecond);

}  // namespace
