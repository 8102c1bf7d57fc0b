// From a write to a note to the batch that names it: the folder watcher
// with its usual timing and with no coalescing at all, beside a baseline that reads the same
// write's first event straight from a bare inotify descriptor on a thread of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "watch/folder_watcher.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Folder {
  public:
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvi-bench-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Counts the arrivals of the write, whichever way it is observed.
class Arrivals {
  public:
    void arrived() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool wait_beyond(int seen) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return count_ > seen; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

void write_note(const std::filesystem::path& file, int round) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string text = "round " + std::to_string(round) + "\n";
    if (::write(fd, text.data(), text.size()) < 0) std::abort();
    ::close(fd);
}

// Writes, waits for the arrival and records the time between the two, once per iteration.
void measure(benchmark::State& state, const std::filesystem::path& file, Arrivals& arrivals) {
    std::vector<double> milliseconds;
    int round = 0;
    for (auto _ : state) {
        int seen = arrivals.count();
        auto start = Clock::now();
        write_note(file, ++round);
        if (!arrivals.wait_beyond(seen)) {
            state.SkipWithError("the write was not reported");
            return;
        }
        std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        milliseconds.push_back(took.count() * 1000);
        // Let the folder fall quiet, so that every write starts a batch of its own.
        std::this_thread::sleep_for(50ms);
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["p50_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["p90_ms"] = milliseconds[milliseconds.size() * 9 / 10];
    state.counters["max_ms"] = milliseconds.back();
}

void BareInotify(benchmark::State& state) {
    Folder folder;
    Arrivals arrivals;
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(fd, folder.path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        alignas(inotify_event) char buffer[4096];
        while (!stop) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            while (::read(fd, buffer, sizeof buffer) > 0) arrivals.arrived();
        }
    });
    measure(state, folder.path() / "Plan.md", arrivals);
    stop = true;
    reader.join();
    ::close(fd);
}

void Watcher(benchmark::State& state, korvi_server::BatchTiming timing) {
    Folder folder;
    Arrivals arrivals;
    korvi_server::WatchOptions options;
    options.timing = timing;
    korvi_server::FolderWatcher watcher(
        folder.path(),
        [&](korvi_server::ChangeBatch batch) {
            if (batch.touched.contains("Plan.md")) arrivals.arrived();
        },
        options);
    measure(state, folder.path() / "Plan.md", arrivals);
}

void WatcherUsualTiming(benchmark::State& state) {
    Watcher(state, korvi_server::BatchTiming{});
}

void WatcherNoCoalescing(benchmark::State& state) {
    Watcher(state, korvi_server::BatchTiming{0ms, 0ms, 256});
}

BENCHMARK(BareInotify)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WatcherNoCoalescing)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WatcherUsualTiming)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
