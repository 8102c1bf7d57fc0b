// The notes list: scanning 10,000 notes in 100 folders (plus 1,000 attachments), beside two
// baselines over the same tree: a bare readdir walk that stats nothing (the floor), and
// std::filesystem's recursive walk asking each file for its size and time (the obvious code).
// Warm page cache: the list is asked for again and again while the server runs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/folder_scan.hpp"
#include "store/note_store.hpp"

namespace {

namespace fs = std::filesystem;

// Creates a fresh temporary folder holding the tree; the destructor removes it.
struct Tree {
    fs::path root;
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "korvi-scan-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        for (int folder = 0; folder < 100; ++folder) {
            fs::path dir = root / ("Folder " + std::to_string(folder));
            // Folders whose number is not a multiple of 10 go under the folder rounded down to
            // tens: 37 becomes "Folder 30/Folder 37". That gives 10 top folders and 90 nested
            // ones, each with 100 notes and 10 images.
            if (folder % 10)
                dir = root / ("Folder " + std::to_string(folder / 10 * 10)) / dir.filename();
            fs::create_directories(dir);
            for (int note = 0; note < 100; ++note) {
                std::ofstream(dir / ("Note " + std::to_string(note) + ".md"))
                    << "# Note\nSome text.\n";
            }
            for (int file = 0; file < 10; ++file) {
                std::ofstream(dir / ("image " + std::to_string(file) + ".png")) << "png";
            }
        }
    }
    ~Tree() {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const Tree& tree() {
    // Built once, on first use, and removed at program exit.
    static Tree t;
    return t;
}

void ScanFolder(benchmark::State& state) {
    // scan_folder gets the canonical root, with links resolved; NoteStore below gets the path as
    // created.
    std::string root = fs::canonical(tree().root).string();
    for (auto _ : state) {
        auto listing = korvi_server::scan_folder(root);
        // Exactly 10,000 notes are expected, so the 1,000 image files must not show up in notes.
        if (!listing || listing->notes.size() != 10000) state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(ScanFolder)->Unit(benchmark::kMillisecond);

void NoteStoreScan(benchmark::State& state) {
    korvi_server::NoteStore store(korvi_server::StoreOptions{tree().root.string(), {}});
    for (auto _ : state) {
        auto listing = store.scan();
        if (!listing || listing->notes.size() != 10000) state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(NoteStoreScan)->Unit(benchmark::kMillisecond);

void BaselineReaddirOnly(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t entries = 0;
        std::vector<std::string> pending{tree().root.string()};
        while (!pending.empty()) {
            std::string folder = std::move(pending.back());
            pending.pop_back();
            DIR* dir = opendir(folder.c_str());
            if (!dir) continue;
            while (dirent* entry = readdir(dir)) {
                // Skipping names that begin with '.' also skips "." and "..", which would
                // otherwise be walked again and again.
                if (entry->d_name[0] == '.') continue;
                ++entries;
                // Descends on d_type alone, so no entry is statted.
                if (entry->d_type == DT_DIR) pending.push_back(folder + "/" + entry->d_name);
            }
            closedir(dir);
        }
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BaselineReaddirOnly)->Unit(benchmark::kMillisecond);

void BaselineStdFilesystem(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::pair<std::string, std::uintmax_t>> files;
        // Asks each entry for its type, time and size, the three facts a listing needs.
        for (const auto& entry : fs::recursive_directory_iterator(tree().root)) {
            if (!entry.is_regular_file()) continue;
            auto time = entry.last_write_time();
            benchmark::DoNotOptimize(time);
            // Computing the relative path for each file is also part of this baseline's cost.
            files.emplace_back(fs::relative(entry.path(), tree().root).string(), entry.file_size());
        }
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BaselineStdFilesystem)->Unit(benchmark::kMillisecond);

}  // namespace
