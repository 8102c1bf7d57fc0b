// Waiting readiness probes hold no thread: 50 probes on ports that never answer, sampled for the
// process's thread count while they wait, beside a baseline that gives each probe a thread of its
// own that sleeps between attempts.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "korvi/readiness_probe.hpp"
#include "shell/tasks.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kProbes = 50;
constexpr unsigned kWorkers = 4;
// Interval 500 ms and 3 attempts: a thread that sleeps before each attempt is held for 1.5 seconds
// on a port that always refuses.
const korvi::ProbeTiming kTiming{500ms, 3};

// One entry per thread of this process under /proc/self/task, so the count includes the
// benchmark's own threads.
long thread_count() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Ports bound but not listening: connects are refused at once, and nobody else can take them.
struct RefusingPorts {
    std::vector<int> fds;
    std::vector<std::uint16_t> ports;
    // Binding to port 0 lets the kernel pick a free loopback port, read back with getsockname. The
    // socket never listens, so connects are refused while it stays bound.
    explicit RefusingPorts(int count) {
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            fds.push_back(fd);
            ports.push_back(ntohs(address.sin_port));
        }
    }
    ~RefusingPorts() {
        for (int fd : fds) ::close(fd);
    }
};

void ProbesOnTheTaskRunner(benchmark::State& state) {
    RefusingPorts refusing(kProbes);
    long peak = 0;
    long before = 0;
    for (auto _ : state) {
        // Counted before the runner exists, so peak minus this is the threads the runner and the
        // probes added.
        before = thread_count();
        shell::TaskRunner runner(kWorkers);
        std::atomic<int> navigated = 0;
        // Reports success at once and counts, so the wait loop knows when all 50 probes have
        // ended.
        auto navigate = [&](const std::string&, std::function<void(shell::Status)> done) {
            done(shell::success());
            ++navigated;
        };
        for (std::uint16_t port : refusing.ports) {
            runner.spawn(korvi::probe_then_navigate(runner, port, navigate, kTiming));
        }
        while (navigated < kProbes) {
            // Runs pending GLib events without blocking, then samples the thread count every 5 ms
            // until every probe has navigated.
            g_main_context_iteration(nullptr, FALSE);  // the forced navigations arrive here
            peak = std::max(peak, thread_count());
            std::this_thread::sleep_for(5ms);
        }
    }
    state.counters["probes"] = kProbes;
    state.counters["runner_threads"] = kWorkers;
    state.counters["threads_before"] = static_cast<double>(before);
    state.counters["threads_peak"] = static_cast<double>(peak);
    state.counters["threads_added"] = static_cast<double>(peak - before);  // the runner's own
}
// One iteration, timed by the wall clock: the probes spend their time waiting, not computing.
BENCHMARK(ProbesOnTheTaskRunner)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BaselineThreadPerProbe(benchmark::State& state) {
    RefusingPorts refusing(kProbes);
    long peak = 0;
    for (auto _ : state) {
        std::atomic<int> finished = 0;
        std::vector<std::thread> threads;
        for (std::uint16_t port : refusing.ports) {
            // One thread per port that sleeps before each attempt and stops early only if the port
            // accepts. The ports here always refuse, so each thread runs all 3 attempts.
            threads.emplace_back([&, port] {
                for (int attempt = 0; attempt < kTiming.max_attempts; ++attempt) {
                    std::this_thread::sleep_for(kTiming.interval);
                    if (korvi::accepts_connections(port)) break;
                }
                ++finished;
            });
        }
        while (finished < kProbes) {
            peak = std::max(peak, thread_count());
            std::this_thread::sleep_for(5ms);
        }
        // Joined only after the sampling loop, so the peak is taken while all 50 threads are
        // alive.
        for (auto& thread : threads) thread.join();
    }
    state.counters["probes"] = kProbes;
    state.counters["threads_peak"] = static_cast<double>(peak);
}
BENCHMARK(BaselineThreadPerProbe)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
