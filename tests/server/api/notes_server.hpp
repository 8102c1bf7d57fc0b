// The real korvi-server, started on a temporary notes folder with its own home, data and cache
// folders, and the requests and event streams the API tests send it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "test_support.hpp"

namespace korvi_api_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvi_test::Answer;

// The JSON body of an answer (null when it is not JSON).
nlohmann::json json_of(const Answer& answer);

// A path of the notes folder as a route names it: each segment percent-encoded.
std::string encoded(const std::string& path);

// `"<tag>"` for an If-Match header.
std::string if_match(const std::string& tag);

struct ServerSetup {
    std::optional<fs::path> repo;  // REPO_PATH; the scratch folder's notes/ when not given
    std::string feedback_endpoint = "http://127.0.0.1:9/unused";
    bool as_nobody = false;  // run as the user nobody (only root can)
    // Writes what the notes folder holds before the program starts.
    std::function<void(const fs::path& notes)> files{};
};

class NotesServer {
  public:
    explicit NotesServer(ServerSetup setup = {});
    ~NotesServer();
    NotesServer(const NotesServer&) = delete;
    NotesServer& operator=(const NotesServer&) = delete;

    // Starts the program and waits until its API answers; false (and a test failure) if not.
    bool start();
    // SIGTERM, and waits for it to end.
    void stop();

    const fs::path& scratch() const { return scratch_.path(); }
    fs::path notes() const { return scratch() / "notes"; }
    fs::path data() const { return scratch() / "data" / "example.korvi.editor"; }
    fs::path cache() const { return scratch() / "cache" / "example.korvi.editor"; }
    std::uint16_t port() const { return port_; }
    std::string host() const { return "localhost:" + std::to_string(port_); }
    std::string origin() const { return "http://localhost:" + std::to_string(port_); }

    // What the program wrote to its standard output so far.
    std::string output() const;
    // Waits until the output holds `text`.
    bool output_says(const std::string& text, std::chrono::milliseconds limit = 10s) const;

    // One request on a fresh connection, as this server's own page sends it: Host, and for
    // changing requests Origin and a JSON body.
    Answer get(const std::string& path, const std::string& headers = "") const;
    Answer send(const std::string& method, const std::string& path, const nlohmann::json& body,
                const std::string& headers = "") const;
    // The same request, sent exactly as given.
    Answer raw(const std::string& request) const;

    // A request of the API: GET for null bodies.
    nlohmann::json read_note(const std::string& path) const;  // the note, or null
    Answer create(const std::string& path, const std::string& text) const;
    Answer save(const std::string& path, const std::string& text, const std::string& tag) const;

    // Waits until the index holds every note.
    bool indexed(std::chrono::milliseconds limit = 20s) const;

  private:
    ServerSetup setup_;
    korvi::testing::ScratchDir scratch_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A Server-Sent Event as the tests read it.
struct Sse {
    std::string name;
    nlohmann::json data;
};

// An open event stream of a server.
class EventStream {
  public:
    explicit EventStream(const NotesServer& server);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    int status() const { return status_; }
    // The next event within `wait`.
    std::optional<Sse> next(std::chrono::milliseconds wait = 5s);
    // The next event that satisfies `wanted`, skipping others, within `wait`.
    std::optional<Sse> next_that(const std::function<bool(const Sse&)>& wanted,
                                 std::chrono::milliseconds wait = 5s);
    // Every event until none came for `quiet`.
    std::vector<Sse> until_quiet(std::chrono::milliseconds quiet = 1500ms);

  private:
    bool read_more(std::chrono::milliseconds wait);
    void decode();
    std::optional<Sse> take();

    int fd_ = -1;
    int status_ = 0;
    std::string raw_;   // chunked bytes not decoded yet
    std::string text_;  // decoded stream text not parsed yet
};

// Runs `request` on a new connection in a child process as the user `uid`; what came back
// (nothing when the connection was closed without an answer). Only root can.
std::string exchange_as(uid_t uid, std::uint16_t port, const std::string& request);

}  // namespace korvi_api_test
