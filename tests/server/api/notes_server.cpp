/*
 * Starts the korvi-server program as a child process on a scratch folder and talks HTTP to it for
 * the API tests. NotesServer prepares the folders, spawns the program with an environment that
 * points at them, polls until it answers, and sends its requests through raw on a fresh connection
 * each time. stop sends SIGTERM and reaps the child, and the destructor calls it. EventStream
 * keeps one /api/events connection open, decodes chunked bytes from raw_ into text_, and cuts
 * text_ into events for next, next_that and until_quiet. exchange_as runs one request from a
 * forked child under another user id and pipes back the bytes.
 */
#include "notes_server.hpp"

#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace korvi_api_test {

nlohmann::json json_of(const Answer& answer) {
    auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    // Parsing without exceptions yields a discarded value on bad input, which becomes null here,
    // so a body that is not JSON never throws.
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

std::string encoded(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        // Unreserved characters and '/' stay as they are, so segment separators survive and only
        // the segments are encoded.
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            static const char digits[] = "0123456789ABCDEF";
            // The high and low nibbles index the hex digits: a space, 0x20, becomes "%20", and the
            // byte 0xC3 becomes "%C3".
            out += {'%', digits[c >> 4], digits[c & 15]};
        }
    }
    return out;
}

std::string if_match(const std::string& tag) {
    return "If-Match: \"" + tag + "\"\r\n";
}

NotesServer::NotesServer(ServerSetup setup) : setup_(std::move(setup)) {
    fs::create_directories(notes());
    fs::create_directories(scratch() / "home");
    fs::create_directories(scratch() / "dist");
    korvi::testing::write_file(scratch() / "dist" / "index.html", "<title>Korvi</title>");
    if (setup_.as_nobody) {
        // Its own folders must be nobody's to write; the scratch folder open to look into.
        fs::permissions(scratch(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
        // Only in this mode are data and cache created here, and all three folders are handed to
        // 65534 so the dropped-privilege child can write to them.
        for (const char* sub : {"home", "data", "cache"}) {
            fs::create_directories(scratch() / sub);
            if (::chown((scratch() / sub).c_str(), 65534, 65534) != 0) {
                ADD_FAILURE() << "cannot give " << sub << " to nobody";
            }
        }
    }
    // The files callback runs before the program starts, so the notes are already on disk when it
    // first reads the folder.
    if (setup_.files) setup_.files(notes());
    // The port is chosen once, so a start after stop reuses the same port.
    port_ = korvi_test::free_port();
    start();
}

NotesServer::~NotesServer() {
    stop();
}

bool NotesServer::start() {
    // The environment is built from scratch rather than inherited; only the names in the loop
    // below are copied from the test's own environment.
    std::vector<std::string> env = {
        "PORT=" + std::to_string(port_),
        "REPO_PATH=" + setup_.repo.value_or(notes()).string(),
        "DIST_PATH=" + (scratch() / "dist").string(),
        "HOME=" + (scratch() / "home").string(),
        "XDG_DATA_HOME=" + (scratch() / "data").string(),
        "XDG_CACHE_HOME=" + (scratch() / "cache").string(),
        "FEEDBACK_ENDPOINT=" + setup_.feedback_endpoint,
        "NODE_ENV=production",
    };
    // The sanitizers' settings pass through; no desktop session, so no dialogs.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // envp points into the strings of env, so env must stay alive until the spawn call returns.
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = KORVI_TEST_KORVI_SERVER;
    char* argv[] = {program.data(), nullptr};
    const std::string log = (scratch() / "output.txt").string();
    // Appending keeps the output of every start in one file, and the same descriptor serves as
    // both stdout and stderr.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    GError* error = nullptr;
    GPid pid = 0;
    GSpawnChildSetupFunc become = nullptr;
    if (setup_.as_nobody) {
        // The captureless lambda converts to the setup function pointer and runs in the child
        // before exec. Groups, then gid, then uid are dropped in that order because once the uid
        // is gone the others can no longer change; any failure exits with 97 so the program is
        // never executed.
        become = [](gpointer) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0) {
                ::_exit(97);
            }
        };
    }
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for stop to collect with waitpid.
    const bool spawned =
        g_spawn_async_with_fds(nullptr, argv, envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, become,
                               nullptr, &pid, -1, out, out, &error);
    ::close(out);
    if (!spawned) {
        ADD_FAILURE() << "cannot start korvi-server: " << error->message;
        g_error_free(error);
        return false;
    }
    pid_ = pid;
    // Up when the API answers (as nobody, the port accepting is all this user can see).
    const bool up = korvi_test::eventually(
        [&] {
            if (setup_.as_nobody) {
                int fd = korvi_test::connect_to(port_);
                if (fd >= 0) ::close(fd);
                return fd >= 0;
            }
            return get("/api/status").status == 200;
        },
        20s);
    if (!up) ADD_FAILURE() << "korvi-server did not answer; it said:\n" << output();
    return up;
}

void NotesServer::stop() {
    // Because pid_ is reset below, a second stop, such as the destructor's after an explicit stop,
    // does nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    pid_ = -1;
}

std::string NotesServer::output() const {
    return korvi::testing::slurp(scratch() / "output.txt");
}

bool NotesServer::output_says(const std::string& text, std::chrono::milliseconds limit) const {
    // Each poll rereads the whole log file.
    return korvi_test::eventually([&] { return output().find(text) != std::string::npos; }, limit);
}

Answer NotesServer::raw(const std::string& request) const {
    return korvi_test::ask(port_, request);
}

Answer NotesServer::get(const std::string& path, const std::string& headers) const {
    return raw(korvi_test::request("GET", path, host(), headers));
}

Answer NotesServer::send(const std::string& method, const std::string& path,
                         const nlohmann::json& body, const std::string& headers) const {
    // Origin and Content-Type come first and the caller's headers follow them, so callers can add
    // headers such as If-Match.
    return raw(korvi_test::request(
        method, path, host(),
        "Origin: " + origin() + "\r\nContent-Type: application/json\r\n" + headers, body.dump()));
}

nlohmann::json NotesServer::read_note(const std::string& path) const {
    Answer answer = get("/api/notes/" + path);
    // Any status other than 200 gives null, so a missing note and a server error look the same to
    // callers.
    return answer.status == 200 ? json_of(answer) : nlohmann::json();
}

Answer NotesServer::create(const std::string& path, const std::string& text) const {
    return send("POST", "/api/notes", {{"path", path}, {"text", text}});
}

Answer NotesServer::save(const std::string& path, const std::string& text,
                         const std::string& tag) const {
    return send("PUT", "/api/notes/" + path, {{"text", text}}, if_match(tag));
}

bool NotesServer::indexed(std::chrono::milliseconds limit) const {
    // A non-JSON answer gives null fields, which never equal "ready", so polling continues until
    // the limit.
    return korvi_test::eventually(
        [&] { return json_of(get("/api/status"))["index"]["state"] == "ready"; }, limit);
}

EventStream::EventStream(const NotesServer& server) {
    fd_ = korvi_test::connect_to(server.port());
    if (fd_ < 0) return;
    korvi_test::send_all(fd_, korvi_test::request("GET", "/api/events", server.host()));
    while (raw_.find("\r\n\r\n") == std::string::npos) {
        // A failed or timed-out read leaves status_ at 0 and the stream unusable.
        if (korvi_test::read_some(fd_, raw_, 5s) <= 0) return;
    }
    const auto end = raw_.find("\r\n\r\n");
    // The status code sits at bytes 9 to 11 of the status line: "HTTP/1.1 200 OK" gives 200.
    if (raw_.size() >= 12) status_ = std::stoi(raw_.substr(9, 3));
    raw_.erase(0, end + 4);
    decode();  // the first events may have come with the headers
}

EventStream::~EventStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool EventStream::read_more(std::chrono::milliseconds wait) {
    if (fd_ < 0 || korvi_test::read_some(fd_, raw_, wait) <= 0) return false;
    decode();
    return true;
}

void EventStream::decode() {
    // Chunked transfer coding: "<hex size>\r\n<bytes>\r\n", repeated.
    while (true) {
        const auto line = raw_.find("\r\n");
        if (line == std::string::npos) break;
        const std::size_t size = std::stoul(raw_.substr(0, line), nullptr, 16);
        // Example: "1a\r\n" plus 26 bytes plus "\r\n" needs 2+2+26+2 = 32 bytes from the start,
        // and an incomplete chunk waits for more data. A final "0\r\n\r\n" appends nothing.
        if (raw_.size() < line + 2 + size + 2) break;
        text_.append(raw_, line + 2, size);
        raw_.erase(0, line + 2 + size + 2);
    }
}

std::optional<Sse> EventStream::take() {
    while (true) {
        // A blank line ends an event. A trailing block without one stays in text_ until more
        // arrives.
        const auto end = text_.find("\n\n");
        if (end == std::string::npos) return std::nullopt;
        std::string block = text_.substr(0, end);
        text_.erase(0, end + 2);
        Sse event;
        std::size_t at = 0;
        bool any = false;
        // Using <= ensures the last line, which has no '\n', is still read.
        while (at <= block.size()) {
            auto stop = block.find('\n', at);
            if (stop == std::string::npos) stop = block.size();
            std::string field = block.substr(at, stop - at);
            if (field.starts_with("event: ")) {
                event.name = field.substr(7);
                any = true;
            } else if (field.starts_with("data: ")) {
                // Invalid data leaves a discarded JSON value. A block with data but no event line
                // is dropped.
                event.data = nlohmann::json::parse(field.substr(6), nullptr, false);
            }
            at = stop + 1;
        }
        if (any) return event;  // comment blocks (keep-alives) are skipped
    }
}

std::optional<Sse> EventStream::next(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (true) {
        if (auto event = take()) return event;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // Buffered events are returned first; the socket is read only with the time that remains,
        // and a timeout or closed stream gives nullopt.
        if (left <= 0ms || !read_more(left)) return std::nullopt;
    }
}

std::optional<Sse> EventStream::next_that(const std::function<bool(const Sse&)>& wanted,
                                          std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        auto event = next(left);
        if (!event) return std::nullopt;
        // Events that do not match are consumed and lost to later calls.
        if (wanted(*event)) return event;
    }
}

std::vector<Sse> EventStream::until_quiet(std::chrono::milliseconds quiet) {
    std::vector<Sse> events;
    while (auto event = next(quiet)) events.push_back(std::move(*event));
    return events;
}

std::string exchange_as(uid_t uid, std::uint16_t port, const std::string& request) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "";
    pid_t child = ::fork();
    // The child drops to uid, connects, reads until the server closes or 5s pass without data,
    // then writes everything to the pipe. Exit codes 2, 3 and 4 tell the failures apart, but the
    // parent only checks for 0.
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
            ::setresuid(uid, uid, uid) != 0) {
            ::_exit(3);
        }
        int fd = korvi_test::connect_to(port);
        if (fd < 0) ::_exit(2);
        korvi_test::send_all(fd, request);
        std::string got;
        while (korvi_test::read_some(fd, got, 5s) > 0) {
        }
        std::string_view left = got;
        while (!left.empty()) {
            ssize_t n = ::write(pipe_fds[1], left.data(), left.size());
            if (n <= 0) ::_exit(4);
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char buffer[4096];
    ssize_t n;
    // With the parent's write end closed, read returns 0 once the child exits, ending the loop.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the client as user " << uid << " could not run";
    return got;
}

}  // namespace korvi_api_test
