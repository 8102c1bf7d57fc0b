// The notes server as a person meets it, measured on the real korvi-server program beside
// baselines taken in the same run:
//   - time to the first answered note list after start, beside the same on an empty folder;
//   - time to a complete index (first start, and the next start that reuses it), beside reading
//     every note's bytes once;
//   - search latency p50/p99 over HTTP for a common and a rare word, beside `grep -rli` and
//     `rg -li` on the same folder for the same word, and beside the status round trip;
//   - save round trip p50, beside the status round trip;
//   - from another program's write to the event on an open stream;
//   - idle PSS of the server with an empty folder and with the notes indexed.
//
//   korvi_notes_server_bench <korvi-server> <notes folder> <common word> <rare word>
//
// The notes folder is written by bench/make_notes_folder.py (which prints common and rare words).
// One note of it is saved over and over: run it on a copy you do not mind changing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
    };
    return {at(0.5), at(0.99)};
}

class Server {
  public:
    Server(const std::string& program, const fs::path& notes, const fs::path& home)
        : port_(korvi_test::free_port()) {
        std::fflush(stdout);  // the child would print what is still buffered again
        start_ = Clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string port = std::to_string(port_);
            ::setenv("PORT", port.c_str(), 1);
            ::setenv("REPO_PATH", notes.c_str(), 1);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
            ::setenv("DIST_PATH", "", 1);
            if (!std::freopen((home / "server-output.txt").c_str(), "a", stdout)) ::_exit(3);
            ::execl(program.c_str(), program.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~Server() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }
    std::string host() const { return "localhost:" + std::to_string(port_); }
    Clock::time_point started() const { return start_; }
    pid_t pid() const { return pid_; }

    korvi_test::Answer get(const std::string& path) const {
        return korvi_test::ask(port_, korvi_test::request("GET", path, host()));
    }
    korvi_test::Answer put(const std::string& path, const std::string& body,
                           const std::string& tag) const {
        return korvi_test::ask(
            port_, korvi_test::request("PUT", path, host(),
                                       "Origin: http://" + host() +
                                           "\r\nContent-Type: application/json\r\nIf-Match: \"" +
                                           tag + "\"\r\n",
                                       body));
    }
    // Milliseconds from the start until the port accepts connections.
    double listening() const {
        while (true) {
            int fd = korvi_test::connect_to(port_);
            if (fd >= 0) {
                ::close(fd);
                return ms_since(start_);
            }
            std::this_thread::sleep_for(200us);
        }
    }
    // Milliseconds from the start to the first 200 of `path`.
    double first_answer(const std::string& path) const {
        while (get(path).status != 200) std::this_thread::sleep_for(1ms);
        return ms_since(start_);
    }
    // Milliseconds from the start until the index says it is complete.
    double index_ready() const {
        while (true) {
            auto status = get("/api/status");
            if (status.status == 200 && status.body.find("building") == std::string::npos) break;
            std::this_thread::sleep_for(20ms);
        }
        return ms_since(start_);
    }

  private:
    std::uint16_t port_;
    pid_t pid_ = -1;
    Clock::time_point start_;
};

// Proportional set size of a process, in KiB.
long pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Pss:")) return std::stol(line.substr(4));
    }
    return -1;
}

double run_command_ms(const std::string& command) {
    auto start = Clock::now();
    if (std::system((command + " > /dev/null 2>&1").c_str()) == -1) return -1;
    return ms_since(start);
}

Percentiles search_latency(const Server& server, const std::string& word, int rounds) {
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto answer = server.get("/api/search?q=" + word + "&limit=20");
        samples.push_back(ms_since(start));
        if (answer.status != 200) std::fprintf(stderr, "search failed: %s\n", answer.body.c_str());
    }
    return percentiles(samples);
}

std::string field(const std::string& json, const std::string& name) {
    auto at = json.find("\"" + name + "\":\"");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return json.substr(at, json.find('"', at) - at);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <korvi-server> <notes folder> <common word> <rare word>\n",
                     argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const fs::path notes = fs::absolute(argv[2]);
    const std::string common = argv[3], rare = argv[4];
    const fs::path home = fs::temp_directory_path() / ("korvi-bench-" + std::to_string(getpid()));
    const fs::path empty = home / "empty notes";
    fs::create_directories(empty);

    // Baseline: reading every note's bytes once.
    std::size_t notes_count = 0;
    auto read_start = Clock::now();
    for (auto it = fs::recursive_directory_iterator(notes);
         it != fs::recursive_directory_iterator(); ++it) {
        const auto& entry = *it;
        if (entry.path().filename().string().starts_with(".")) {
            if (entry.is_directory()) it.disable_recursion_pending();  // .korvi/ and the like
            continue;
        }
        if (entry.is_regular_file() && entry.path().extension() == ".md") {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            ++notes_count;
        }
    }
    const double read_all = ms_since(read_start);

    std::printf("notes folder: %s (%zu notes)\n\n", notes.c_str(), notes_count);
    {
        Server server(program, empty, home);
        const double list = server.first_answer("/api/notes");
        std::this_thread::sleep_for(2s);
        std::printf("empty folder: first note list %.1f ms after start; idle PSS %ld KiB\n", list,
                    pss_kib(server.pid()));
    }
    fs::remove_all(home / "cache");
    {
        Server server(program, notes, home);
        const double accepting = server.listening();
        const double list = server.first_answer("/api/notes");
        const double ready = server.index_ready();
        std::this_thread::sleep_for(2s);
        std::printf(
            "10k notes, new index: listening %.1f ms, first note list %.1f ms, index complete "
            "%.0f ms after start (reading every note once: %.0f ms); idle PSS %ld KiB\n",
            accepting, list, ready, read_all, pss_kib(server.pid()));
    }
    {
        Server server(program, notes, home);
        const double accepting = server.listening();
        const double list = server.first_answer("/api/notes");
        const double ready = server.index_ready();
        std::printf(
            "10k notes, index reused: listening %.1f ms, first note list %.1f ms, index checked "
            "%.0f ms after start\n",
            accepting, list, ready);
        std::vector<double> lists;
        for (int i = 0; i < 20; ++i) {
            auto start = Clock::now();
            server.get("/api/notes");
            lists.push_back(ms_since(start));
        }
        std::printf("note list round trip once running: p50 %.1f ms\n", percentiles(lists).p50);

        std::vector<double> status;
        for (int i = 0; i < 200; ++i) {
            auto start = Clock::now();
            server.get("/api/status");
            status.push_back(ms_since(start));
        }
        const Percentiles base = percentiles(status);
        std::printf("\nstatus round trip (the HTTP baseline): p50 %.2f ms, p99 %.2f ms\n", base.p50,
                    base.p99);
        for (const auto& word : {common, rare}) {
            const Percentiles search = search_latency(server, word, 200);
            const double grep = run_command_ms("grep -rli " + word + " '" + notes.string() + "'");
            const double rg = run_command_ms("rg -li " + word + " '" + notes.string() + "'");
            std::printf(
                "search \"%s\": p50 %.2f ms, p99 %.2f ms; grep -rli %.0f ms; rg -li %.0f "
                "ms\n",
                word.c_str(), search.p50, search.p99, grep, rg);
        }

        // Saves of one note, each based on the last.
        auto list_answer = server.get("/api/notes");
        const std::string path = field(list_answer.body, "path");
        std::string encoded;
        for (char c : path) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
        std::string tag = field(server.get("/api/notes/" + encoded).body, "tag");
        std::vector<double> saves;
        for (int i = 0; i < 100; ++i) {
            auto start = Clock::now();
            auto answer =
                server.put("/api/notes/" + encoded,
                           "{\"text\":\"benchmark save " + std::to_string(i) + "\"}", tag);
            saves.push_back(ms_since(start));
            tag = field(answer.body, "tag");
        }
        const Percentiles save = percentiles(saves);
        std::printf("save round trip: p50 %.2f ms, p99 %.2f ms\n", save.p50, save.p99);

        // Another program writes; how long until an open stream hears of it.
        int fd = korvi_test::connect_to(server.port());
        korvi_test::send_all(fd, korvi_test::request("GET", "/api/events", server.host()));
        std::string seen;
        korvi_test::read_some(fd, seen, 2s);
        std::vector<double> events;
        const fs::path outside = notes / "Outside bench note.md";
        for (int i = 0; i < 20; ++i) {
            seen.clear();
            const std::string marker = "Outside bench note.md";
            auto start = Clock::now();
            std::ofstream(outside) << "written outside " << i;
            while (seen.find(marker) == std::string::npos) {
                if (korvi_test::read_some(fd, seen, 5s) <= 0) break;
            }
            events.push_back(ms_since(start));
            std::this_thread::sleep_for(300ms);
        }
        ::close(fd);
        fs::remove(outside);
        const Percentiles event = percentiles(events);
        std::printf(
            "outside write to event: p50 %.0f ms, p99 %.0f ms (the watcher waits for 100 "
            "ms of quiet)\n",
            event.p50, event.p99);
        std::printf("idle PSS with the notes indexed: %ld KiB\n", pss_kib(server.pid()));
    }
    std::ifstream said(home / "server-output.txt");
    std::printf("\nthe server said:\n%s",
                std::string(std::istreambuf_iterator<char>(said), {}).c_str());
    fs::remove_all(home);
    return 0;
}
