// Logging throughput: lines per second through the dispatcher with its two outputs (the rotating
// file and a second descriptor), beside a baseline that only formats the line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "shell/log.hpp"

namespace {

const std::string kMessage = "Started server on port 13042 for /home/user/Documents/Korvi";

// Formats one line per iteration and writes it nowhere, so the gap between this and
// DispatchToFileAndStdout is the cost of the outputs; DoNotOptimize keeps the unused result from
// being dropped.
void FormatOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(shell::log::format_line(
            std::chrono::system_clock::now(), "korvi_desktop", shell::log::Level::Info, kMessage));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FormatOnly)->Threads(1)->Threads(2);

void DispatchToFileAndStdout(benchmark::State& state) {
    // Static so that with two threads the folder and descriptor set up by thread 0 are the ones
    // thread 0 also tears down; the library holds every thread at the start of the loop until all
    // arrive, so the dispatcher is installed before any thread logs.
    static std::filesystem::path folder;
    static int second = -1;
    if (state.thread_index() == 0) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvi-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        second = ::open("/dev/null", O_WRONLY);
        auto file = std::make_unique<shell::log::RotatingFile>(folder / "korvi.log", 5'000'000);
        if (!file->open().ok()) state.SkipWithError("cannot open the log file");
        shell::log::install_for_tests(
            std::make_shared<shell::log::Dispatcher>(std::move(file), second, STDERR_FILENO),
            shell::log::Level::Info);
    }
    for (auto _ : state) {
        SHELL_LOG(shell::log::Level::Info, "korvi_desktop", "{}", kMessage);
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        // Uninstalls the dispatcher before the descriptor is closed and the folder removed, so no
        // later line is written through them.
        shell::log::install_for_tests(nullptr, static_cast<shell::log::Level>(0));
        ::close(second);
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(DispatchToFileAndStdout)->Threads(1)->Threads(2);

}  // namespace
