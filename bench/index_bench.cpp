// Measures the search index on a generated notes folder (10,000 notes of about 4 KB by default),
// each figure beside a baseline measured in the same run:
//   - indexing everything in batches of 200, against writing the same rows to a plain table;
//   - the database's size on disk;
//   - SQLite's memory and the process's resident memory after indexing and searching;
//   - search latency (p50/p99, 50 results with snippets) for a common word, a rare word, a
//     short prefix, two words and a phrase, against scanning every body in memory for the word;
//   - a restart: opening the existing index (with and without the quick check) and reading the
//     stamp of every note, as the start-up scan does;
//   - fuzzy ranking of all titles, against a plain case-insensitive substring filter.
//
//   korvi_index_bench [notes] [folder for the database files] [index-only]
// ("index-only" stops after indexing, for profiling that part alone.)
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "index/fuzzy_match.hpp"
#include "index/search_index.hpp"

namespace {

namespace fs = std::filesystem;
using korvi_server::NoteFacts;
using Clock = std::chrono::steady_clock;

// Both the index and the plain-table baseline open a transaction every kBatch notes and commit
// after the kBatch-th note or after the last one.
constexpr int kBatch = 200;
constexpr const char* kCommonWord = "project";  // in about 60% of notes
constexpr const char* kRareWord = "zanzibar";   // in 5 notes

// Wall-clock milliseconds on the steady clock, so changes to the system time do not bend the
// figures.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Time spent in the kernel for this process (writing files, and reclaiming memory when the
// machine is short of it).
double system_ms() {
    // ru_stime holds seconds and microseconds, summed here into milliseconds.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
}

// CPU time of the whole process: on a machine shared with other work, wall-clock times swell
// with the load and this does not.
double cpu_ms() {
    // The process CPU clock counts every thread of the process; seconds and nanoseconds are summed
    // into milliseconds.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Resident memory of this process, from /proc/self/status ("VmRSS" or "VmHWM"), in KiB.
long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // A line such as "VmRSS:   51200 kB" gives 51200: stol skips the spaces and stops at the
        // unit. Returns -1 when the field is absent.
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Writing "5" resets the peak resident size, so a later VmHWM reading covers only what runs after
// this call.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// SplitMix64: a small generator that costs nothing to seed (one per note), so that making the
// notes takes little of the time measured.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t operator()() {
        // Each call advances the state by a fixed step and mixes it, so the same seed always gives
        // the same sequence.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives an index in [0, n); n must be above zero.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>((*this)() % n); }
    // Keeps the top 53 bits and divides by 2^53, giving a double in [0, 1).
    double unit() { return static_cast<double>((*this)() >> 11) / 9007199254740992.0; }

  private:
    std::uint64_t state_;
};

// A deterministic made-up language: syllables make words, a Zipf-like draw picks them.
class Corpus {
  public:
    // The fixed seed 42 makes every run draw the same vocabulary.
    explicit Corpus(int notes) : notes_(notes) {
        Random random(42);
        const char* syllables[] = {"ka",  "lo",  "mi", "ne",  "ru",  "ta",  "vo",
                                   "si",  "pe",  "da", "gor", "lin", "tes", "mar",
                                   "bel", "qui", "zo", "fa",  "hu",  "ex"};
        // Builds 6000 words of one to four syllables each; a spelling drawn twice is kept as a
        // separate entry.
        while (words_.size() < 6000) {
            std::string word;
            for (std::size_t n = 1 + random.below(4); n > 0; --n)
                word += syllables[random.below(20)];
            words_.push_back(word);
        }
        // Builds 40 tags over eight areas, with i % 8 picking the area, so tag 9 is
        // "area1/topic9".
        for (int i = 0; i < 40; ++i)
            tags_.push_back("area" + std::to_string(i % 8) + "/topic" + std::to_string(i));
        // For 10,000 notes the rare word goes into notes 17, 2016, 4015, 6014 and 8013.
        for (int i = 0; i < 5; ++i) rare_notes_.push_back((i * 1999 + 17) % notes);
    }

    int size() const { return notes_; }

    // Folders follow i % 20 and i % 97, so note 125 lands in "Area 5/Topic 28/".
    std::string path(int i) const {
        return "Area " + std::to_string(i % 20) + "/Topic " + std::to_string(i % 97) + "/" +
               title(i) + ".md";
    }

    std::string title(int i) const {
        // Seeded from the note number alone, so the same title comes back in whatever order notes
        // are made; note() relies on this to name link targets.
        Random random(static_cast<std::uint64_t>(i) * 7919);
        std::string title = capitalised(word(random)) + " " + word(random);
        if (i % 3 == 0) title += " " + word(random);
        // The trailing number keeps titles distinct even when their words repeat.
        return title + " " + std::to_string(i);
    }

    NoteFacts note(int i) const {
        Random random(static_cast<std::uint64_t>(i) * 104729 + 1);
        NoteFacts facts;
        facts.path = path(i);
        facts.title = title(i);
        std::string& body = facts.body;
        body = "# " + facts.title + "\n\n";
        // The first draw decides whether the note gets the common word (about 60% of notes). Every
        // later draw follows it, so moving it would change every body.
        const bool has_common = random.unit() < 0.6;
        const bool has_rare =
            std::find(rare_notes_.begin(), rare_notes_.end(), i) != rare_notes_.end();
        int line = 3;
        // Lines of 12 words are added until the body reaches 4000 bytes, so it ends at that size
        // or a little past it.
        while (body.size() < 4000) {
            for (int w = 0; w < 12; ++w) {
                body += word(random);
                body += (w == 11) ? ".\n" : " ";
            }
            ++line;
            // On average one line in five is followed by a link to a random note, which may be the
            // note itself.
            if (random.below(5) == 0) {
                const int target = static_cast<int>(random.below(static_cast<std::size_t>(notes_)));
                body += "See [[" + title(target) + "]] for more.\n";
                // Each link keeps the target title as written and lowered, together with its line.
                facts.links.push_back({"wiki", title(target), lower(title(target)), line});
                ++line;
            }
        }
        // These sentences carry the common and rare words and the text the phrase query looks for.
        if (has_common) body += "This belongs to the " + std::string(kCommonWord) + ".\n";
        if (has_rare) body += "Notes from " + std::string(kRareWord) + ".\n";
        const std::string tag = tags_[random.below(tags_.size())];
        body += "#" + tag + "\n";
        facts.tags = {tag};
        // The stamp is a base plus the note number, the body's length and the number as text, so
        // the stamps of different notes differ.
        facts.stamp = {1765584000000 + i, static_cast<std::int64_t>(body.size()),
                       std::to_string(i)};
        return facts;
    }

  private:
    const std::string& word(Random& random) const {
        // Zipf-like: small indices far more often.
        const double x = random.unit();
        // Cubing a uniform draw favours low indices: x = 0.5 gives 0.125 × 5999 = 749, so half the
        // draws fall among the first 750 words.
        const auto index =
            static_cast<std::size_t>(x * x * x * static_cast<double>(words_.size() - 1));
        return words_[index];
    }
    static std::string capitalised(std::string word) {
        // Every syllable is lowercase ASCII, so subtracting 32 turns the first letter into its
        // capital.
        word[0] = static_cast<char>(word[0] - 32);
        return word;
    }
    static std::string lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    int notes_;
    // The vocabulary that word() draws from; its order decides which words are common.
    std::vector<std::string> words_;
    std::vector<std::string> tags_;
    std::vector<int> rare_notes_;
};

// Holds three clocks together, so one subtraction, such as taking off note generation, adjusts all
// three.
struct Elapsed {
    double wall = 0, cpu = 0, system = 0;  // system: the kernel's part of cpu
    Elapsed operator-(const Elapsed& other) const {
        return {wall - other.wall, cpu - other.cpu, system - other.system};
    }
};

// Reads all three clocks when it is constructed. elapsed() can be called any number of times and
// always measures from that moment.
class Stopwatch {
  public:
    Elapsed elapsed() const { return {ms_since(wall_), cpu_ms() - cpu_, system_ms() - system_}; }

  private:
    Clock::time_point wall_ = Clock::now();
    double cpu_ = cpu_ms();
    double system_ = system_ms();
};

// Percentiles from measure(): the wall-clock and process CPU time of one call.
struct Latency {
    double p50 = 0, p99 = 0;  // wall clock
    double cpu_p50 = 0, cpu_p99 = 0;
};

// One untimed call warms up first. With 200 runs, p99 is the sorted value at index 198; with 20 or
// 100 runs it is the slowest run. runs must be at least one.
Latency measure(int runs, const std::function<void()>& work) {
    std::vector<double> times, cpu;
    work();  // warm
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const double cpu_start = cpu_ms();
        work();
        cpu.push_back(cpu_ms() - cpu_start);
        times.push_back(ms_since(start));
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    const std::size_t mid = times.size() / 2, high = (times.size() * 99) / 100;
    return {times[mid], times[high], cpu[mid], cpu[high]};
}

// Adds the database and its WAL and shared-memory files; a file that does not exist counts as
// zero.
std::uintmax_t files_size(const fs::path& file) {
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code error;
        const auto size = fs::file_size(file.string() + suffix, error);
        if (!error) total += size;
    }
    return total;
}

// The baseline for indexing: the same rows into a plain table, in the same batches.
Elapsed plain_table(const Corpus& corpus, const fs::path& file) {
    fs::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE notes(path TEXT UNIQUE, title TEXT, body TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO notes VALUES(?1, ?2, ?3)", -1, &insert, nullptr);
    // Timing starts once the table and statement are ready and includes making each note, which
    // main takes off afterwards.
    const Stopwatch watch;
    for (int i = 0; i < corpus.size(); ++i) {
        if (i % kBatch == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const NoteFacts note = corpus.note(i);
        sqlite3_bind_text(insert, 1, note.path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, note.title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, note.body.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        // With 10,050 notes the last batch holds 50 notes and commits at note 10,049.
        if (i % kBatch == kBatch - 1 || i == corpus.size() - 1) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    const Elapsed elapsed = watch.elapsed();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return elapsed;
}

// Only the time to make the notes, taken off both.
Elapsed generating(const Corpus& corpus) {
    const Stopwatch watch;
    std::size_t bytes = 0;
    // Makes every note once without storing it, so that cost can be subtracted from both indexing
    // figures.
    for (int i = 0; i < corpus.size(); ++i) bytes += corpus.note(i).body.size();
    const Elapsed elapsed = watch.elapsed();
    std::printf("  generated %d notes, %.1f MiB of text, average %zu bytes\n", corpus.size(),
                static_cast<double>(bytes) / (1 << 20),
                bytes / static_cast<std::size_t>(corpus.size()));
    return elapsed;
}

// Only the text is lowered, so the needle must already be lowercase; every needle passed here is.
bool ascii_icontains(const std::string& text, const std::string& lowered_needle) {
    return std::search(text.begin(), text.end(), lowered_needle.begin(), lowered_needle.end(),
                       [](char a, char b) {
                           return std::tolower(static_cast<unsigned char>(a)) == b;
                       }) != text.end();
}

void print_latency(const char* label, const Latency& l) {
    std::printf("%s wall p50 %7.2f p99 %7.2f ms | CPU p50 %7.2f p99 %7.2f ms\n", label, l.p50,
                l.p99, l.cpu_p50, l.cpu_p99);
}

double mib(std::int64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to 10,000 notes and a folder under the system's temporary directory.
    const int count = argc > 1 ? std::stoi(argv[1]) : 10000;
    const fs::path folder =
        argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "korvi-index-bench";
    fs::create_directories(folder);
    const fs::path file = folder / "index.sqlite";
    // Removes the old index files so indexing always starts from an empty database.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);

    Corpus corpus(count);
    std::printf("Search index on %d generated notes (batches of %d); %ld CPUs online\n", count,
                kBatch, sysconf(_SC_NPROCESSORS_ONLN));
    const Elapsed making = generating(corpus);
    const Elapsed plain = plain_table(corpus, folder / "plain.sqlite") - making;
    const std::uintmax_t plain_size = files_size(folder / "plain.sqlite");
    // Resetting SQLite's high-water mark and the peak RSS here keeps the plain table's work out of
    // the figures read after indexing.
    sqlite3_memory_highwater(1);
    reset_peak_rss();
    const long rss_before = status_kib("VmRSS");

    // On failure the message is printed and the program exits with status 1.
    auto opened = korvi_server::SearchIndex::open(file);
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", opened.failure().message.c_str());
        return 1;
    }
    auto& index = **opened;
    const Stopwatch watch;
    for (int i = 0; i < count; ++i) {
        // A failing put or commit stops the program with status 1.
        if (i % kBatch == 0) (void)index.begin_batch();
        if (!index.put(corpus.note(i)).ok()) return 1;
        if (i % kBatch == kBatch - 1 || i == count - 1) {
            if (!index.commit_batch().ok()) return 1;
        }
    }
    // Like the plain table, this time includes making each note, so making is subtracted.
    const Elapsed indexing = watch.elapsed() - making;
    std::printf("\nIndexing (the time to generate the notes is taken off both)\n");
    std::printf(
        "  index, all notes:        wall %7.0f ms, CPU %7.0f ms of which kernel %6.0f ms "
        "(%.2f ms CPU a note)\n",
        indexing.wall, indexing.cpu, indexing.system, indexing.cpu / count);
    std::printf("  baseline, plain table:   wall %7.0f ms, CPU %7.0f ms of which kernel %6.0f ms\n",
                plain.wall, plain.cpu, plain.system);
    std::printf(
        "  database size:           %7.1f MiB (the plain table of the same rows: %.1f MiB)\n",
        mib(static_cast<std::int64_t>(files_size(file))),
        mib(static_cast<std::int64_t>(plain_size)));
    // Stops after the size figures, before any search, restart or baseline.
    if (argc > 3 && std::string(argv[3]) == "index-only") return 0;
    auto memory = index.memory();
    std::printf(
        "  SQLite memory now / peak: %.1f / %.1f MiB; process RSS before / now / peak: "
        "%ld / %ld / %ld KiB\n",
        mib(memory.current), mib(memory.peak), rss_before, status_kib("VmRSS"),
        status_kib("VmHWM"));

    struct Query {
        const char* what;
        std::string text;
        std::string folder;
    };
    // The last query limits the common word to the notes whose paths start with "Area 3/", those
    // with i % 20 == 3: 500 of 10,000.
    const Query queries[] = {
        {"common word", kCommonWord, ""},
        {"rare word", kRareWord, ""},
        {"one letter", "k", ""},
        {"two letters", "ka", ""},
        {"two words", "project kalo", ""},
        {"phrase", "\"belongs to the\"", ""},
        {"common, one folder", kCommonWord, "Area 3"},
    };
    std::printf("\nSearch, first 50 results with snippets (200 runs each)\n");
    for (const Query& q : queries) {
        const korvi_server::SearchRequest request{.query = q.text, .folder = q.folder};
        std::int64_t total = 0;
        // total keeps the count from the last run, or -1 when that search failed.
        const Latency l = measure(200, [&] {
            auto page = index.search(request);
            total = page.ok() ? page->total : -1;
        });
        char label[96];
        std::snprintf(label, sizeof label, "  %-19s %-18s %5lld found:", q.what, q.text.c_str(),
                      static_cast<long long>(total));
        print_latency(label, l);
    }
    memory = index.memory();
    std::printf(
        "  SQLite memory now / peak: %.1f / %.1f MiB; process RSS now / peak: %ld / %ld KiB\n",
        mib(memory.current), mib(memory.peak), status_kib("VmRSS"), status_kib("VmHWM"));
    // Drops the index opened above before the restart figures, which open the same file again.
    opened->reset();

    std::printf("\nRestart: open the existing file, then read every note's stamp one by one\n");
    for (bool check : {true, false}) {
        const Stopwatch open_watch;
        // Opens the file first with the quick check and then without, each time as indexing left
        // it.
        auto again = korvi_server::SearchIndex::open(file, {.check_on_open = check});
        const Elapsed open_time = open_watch.elapsed();
        const Stopwatch stamps_watch;
        int unchanged = 0;
        for (int i = 0; i < count; ++i) {
            auto stamp = (*again)->stamp(corpus.path(i));
            // A note counts when its lookup succeeds and finds a stored stamp.
            if (stamp.ok() && stamp->has_value()) ++unchanged;
        }
        const Elapsed stamps = stamps_watch.elapsed();
        std::printf(
            "  open %s quick check: wall %6.1f ms, CPU %6.1f ms (fresh: %s); %d stamps: "
            "wall %5.1f ms, CPU %5.1f ms\n",
            check ? "with   " : "without", open_time.wall, open_time.cpu,
            (*again)->fresh() ? "yes" : "no", unchanged, stamps.wall, stamps.cpu);
    }

    // The baselines held in memory come last, so that they do not swell the figures above.
    std::printf("\nBaseline: scanning every body in memory for the word (ASCII, any case)\n");
    {
        // All bodies are made again and held in memory only here, after the index figures have
        // been read.
        std::vector<std::string> bodies;
        for (int i = 0; i < count; ++i) bodies.push_back(corpus.note(i).body);
        for (const char* word : {kCommonWord, kRareWord}) {
            int hits = 0;
            const Latency l = measure(20, [&] {
                hits = 0;
                for (const auto& body : bodies) hits += ascii_icontains(body, word);
            });
            char label[64];
            std::snprintf(label, sizeof label, "  %-10s %5d found:", word, hits);
            print_latency(label, l);
        }
    }

    std::printf(
        "\nFuzzy titles: best 20 of %d titles (500 runs each), beside a plain "
        "substring filter\n",
        count);
    std::vector<std::string> paths, titles;
    for (int i = 0; i < count; ++i) {
        paths.push_back(corpus.path(i));
        titles.push_back(corpus.title(i));
    }
    std::vector<korvi_server::TitleEntry> entries;
    for (std::size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], titles[i]});
    for (const char* typed : {"k", "kal", "kalo mi", "area3topic", "zzzz"}) {
        std::size_t kept = 0;
        const Latency fuzzy =
            measure(500, [&] { kept = korvi_server::rank_titles(typed, entries, 20).size(); });
        // Every typed string is already lowercase, as ascii_icontains requires of its needle.
        const std::string lowered = typed;
        std::size_t hits = 0;
        const Latency substring = measure(500, [&] {
            hits = 0;
            for (const auto& t : titles) hits += ascii_icontains(t, lowered);
        });
        char label[64];
        std::snprintf(label, sizeof label, "  %-11s kept %2zu:", typed, kept);
        print_latency(label, fuzzy);
        std::snprintf(label, sizeof label, "  %-11s (substring, %zu hits):", "", hits);
        print_latency(label, substring);
    }

    // The fallback when the cache folder cannot be written: everything in memory.
    {
        const fs::path blocked = folder / "not-a-folder";
        // A regular file sits where a folder is expected, so the database beneath it cannot be
        // created on disk.
        std::ofstream(blocked) << "a file where the cache folder should be";
        sqlite3_memory_highwater(1);
        auto in_memory = korvi_server::SearchIndex::open(blocked / "index.sqlite");
        // The program fails unless the open still succeeds and reports Storage::Memory.
        if (!in_memory.ok() || (*in_memory)->storage() != korvi_server::Storage::Memory) return 1;
        const Stopwatch memory_watch;
        for (int i = 0; i < count; ++i) {
            if (i % kBatch == 0) (void)(*in_memory)->begin_batch();
            if (!(*in_memory)->put(corpus.note(i)).ok()) return 1;
            if (i % kBatch == kBatch - 1 || i == count - 1) (void)(*in_memory)->commit_batch();
        }
        // Generation time is taken off, as in the on-disk figures.
        const Elapsed took = memory_watch.elapsed() - making;
        const auto use = (*in_memory)->memory();
        std::printf(
            "\nFallback in memory (cache folder not writable)\n"
            "  index, all notes: wall %.0f ms, CPU %.0f ms; SQLite memory now / peak: "
            "%.1f / %.1f MiB\n",
            took.wall, took.cpu, mib(use.current), mib(use.peak));
        korvi_server::SearchRequest request{.query = kCommonWord};
        const Latency l = measure(100, [&] { (void)(*in_memory)->search(request); });
        print_latency("  search for the common word:", l);
        // Removes the blocking file so that a later run does not meet it.
        fs::remove(blocked);
    }
    return 0;
}
