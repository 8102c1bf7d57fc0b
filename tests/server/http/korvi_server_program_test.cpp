// The korvi-server program: which files it serves, and how it refuses to start.
#include <fmt/format.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/static_files.hpp"
#include "http_test_support.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using korvi::testing::ScratchDir;
using korvi::testing::write_file;
using korvi_server::Refusal;
using ::testing::HasSubstr;

// dist/ with pages, a sub-folder, and links that stay inside or lead out; secret.txt beside it.
struct Site {
    // Owns the scratch directory, so everything it holds is removed with the Site.
    ScratchDir dir;
    fs::path dist;
    Site() : dist(dir.path() / "dist") {
        fs::create_directories(dist / "notes");
        fs::create_directories(dist / "empty");
        fs::create_directories(dir.path() / "outside");
        write_file(dist / "index.html", "<title>index</title>");
        write_file(dist / "app.js", "console.log(1)");
        write_file(dist / "style.CSS", "p{}");
        write_file(dist / "notes" / "index.html", "notes index");
        write_file(dist / "a b.txt", "spaced");
        write_file(dir.path() / "secret.txt", "secret");
        write_file(dir.path() / "outside" / "index.html", "secret index");
        // leak.txt is an absolute link to a file outside dist.
        fs::create_symlink(dir.path() / "secret.txt", dist / "leak.txt");
        // alias.js is a relative link that resolves to a file inside dist.
        fs::create_symlink("app.js", dist / "alias.js");
        fs::create_symlink(dir.path() / "outside", dist / "out");
        // empty is a real folder inside dist, but its index.html is a link that leads out.
        fs::create_symlink(dir.path() / "outside" / "index.html", dist / "empty" / "index.html");
        // up points at dist's parent, so paths through it can leave dist or come back into it.
        fs::create_symlink(dir.path(), dist / "up");
    }
};

TEST(KorviServerFiles, RequestPathsStayInsideTheServedFolder) {
    Site site;
    // The root is canonical because served files are compared as root / file.
    const fs::path root = fs::canonical(site.dist);
    struct Case {
        const char* path;
        std::optional<const char*> file;  // relative to dist, when served
        Refusal refusal = Refusal::NotFound;
    };
    // Refusals differ by kind. A ".." segment, literal or percent-encoded, is Forbidden even when
    // it ends inside, as in "/notes/../index.html". An encoded slash, a NUL, a broken escape or a
    // relative path is BadRequest. A link whose real target is outside is Forbidden, while
    // "/up/dist/app.js" is served because its real file is inside.
    const Case cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/notes", "notes/index.html"},
        {"/notes/", "notes/index.html"},
        {"//app.js", "app.js"},
        {"/./app.js", "app.js"},
        {"/a%20b.txt", "a b.txt"},
        {"/alias.js", "app.js"},  // a link that stays inside
        {"/missing.js", std::nullopt, Refusal::NotFound},
        {"/../secret.txt", std::nullopt, Refusal::Forbidden},
        {"/notes/../../secret.txt", std::nullopt, Refusal::Forbidden},
        {"/notes/../index.html", std::nullopt, Refusal::Forbidden},
        {"/%2e%2e/secret.txt", std::nullopt, Refusal::Forbidden},
        {"/%2E%2E/secret.txt", std::nullopt, Refusal::Forbidden},
        {"/..%2fsecret.txt", std::nullopt, Refusal::BadRequest},
        {"/%2F..%2Fsecret.txt", std::nullopt, Refusal::BadRequest},
        {"/index.html%00.js", std::nullopt, Refusal::BadRequest},
        {"/%zz", std::nullopt, Refusal::BadRequest},
        {"/%", std::nullopt, Refusal::BadRequest},
        {"relative", std::nullopt, Refusal::BadRequest},
        {"/leak.txt", std::nullopt, Refusal::Forbidden},
        {"/out/index.html", std::nullopt, Refusal::Forbidden},
        {"/out", std::nullopt, Refusal::Forbidden},
        {"/empty/", std::nullopt, Refusal::Forbidden},  // its index.html leads out
        {"/up/secret.txt", std::nullopt, Refusal::Forbidden},
        {"/up/dist/app.js", "app.js"},  // out and back in: the real file is inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto resolved = korvi_server::resolve_request_path(root, c.path);
        if (c.file) {
            ASSERT_TRUE(std::holds_alternative<fs::path>(resolved));
            EXPECT_EQ(std::get<fs::path>(resolved), root / *c.file);
        } else {
            ASSERT_TRUE(std::holds_alternative<Refusal>(resolved));
            // The enum is cast to int so a mismatch prints as a number.
            EXPECT_EQ(static_cast<int>(std::get<Refusal>(resolved)), static_cast<int>(c.refusal));
        }
    }
}

// The extension is matched without regard to case (style.CSS). Only the last extension counts, and
// a name with no extension or an unknown one falls back to octet-stream.
TEST(KorviServerFiles, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"bundle.js", "text/javascript; charset=utf-8"},
        {"style.CSS", "text/css; charset=utf-8"},
        {"manifest.webmanifest", "application/manifest+json"},
        {"icon.svg", "image/svg+xml"},
        {"icon.png", "image/png"},
        {"font.woff2", "font/woff2"},
        {"README", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& [file, type] : cases) {
        EXPECT_EQ(korvi_server::content_type_for(file), type) << file;
    }
}

struct Finished {
    int status = -1;  // exit status, or -1 when it did not exit by itself
    std::string standard_error;
};

// Runs korvi-server with the given variables on top of a clean environment.
Finished run_server(const std::vector<std::string>& env) {
    // envp points into strings, which must outlive the spawn; both are locals of this call.
    std::vector<char*> envp;
    std::vector<std::string> strings = env;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = KORVI_TEST_KORVI_SERVER;
    char* argv[] = {program.data(), nullptr};
    gchar* err = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    Finished finished;
    // The given envp replaces the child's environment entirely, so the child sees only the listed
    // variables. Standard output is discarded and standard error is captured.
    if (!g_spawn_sync(nullptr, argv, envp.data(), G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                      nullptr, &err, &wait_status, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        // If the spawn itself fails, status stays -1 and standard_error stays empty.
        return finished;
    }
    // Only a normal exit sets status. A child ended by a signal keeps -1.
    if (WIFEXITED(wait_status)) finished.status = WEXITSTATUS(wait_status);
    finished.standard_error = err != nullptr ? err : "";
    g_free(err);
    return finished;
}

TEST(KorviServerStart, SaysWhyItCannotStart) {
    const std::uint16_t port = korvi_test::free_port();
    ASSERT_NE(port, 0);
    const std::string port_setting = "PORT=" + std::to_string(port);
    // The port is held on IPv4 for the last case, so that case fails to listen and exits with 1,
    // while bad settings exit with 2.
    korvi_test::Listener v4(AF_INET, port);
    ASSERT_TRUE(v4.ok());
    struct Case {
        std::vector<std::string> env;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{}, 2, "korvi-server: cannot start: PORT is not set"},
        {{"PORT="}, 2, "PORT must be a port number from 1 to 65535, not \"\""},
        {{"PORT=abc"}, 2, "not \"abc\""},
        {{"PORT=0"}, 2, "not \"0\""},
        {{"PORT=65536"}, 2, "not \"65536\""},
        {{"PORT=99999999999"}, 2, "not \"99999999999\""},
        {{"PORT=-1"}, 2, "not \"-1\""},
        {{"PORT=+80"}, 2, "not \"+80\""},
        {{"PORT= 80"}, 2, "not \" 80\""},
        {{"PORT=80x"}, 2, "not \"80x\""},
        {{port_setting}, 1, "cannot listen on 127.0.0.1 port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "PORT unset" : c.env.front());
        auto finished = run_server(c.env);
        EXPECT_EQ(finished.status, c.status);
        EXPECT_THAT(finished.standard_error, HasSubstr(c.says));
    }
    // The message also carries the operating system's error text for the taken port.
    EXPECT_THAT(run_server({port_setting}).standard_error, HasSubstr("Address already in use"));
}

TEST(KorviServerStart, RefusesAPortTakenOnIpv6LoopbackOnly) {
    const std::uint16_t port = korvi_test::free_port();
    ASSERT_NE(port, 0);
    // Only the IPv6 loopback port is taken. The server must refuse to start rather than serve on
    // IPv4 alone.
    korvi_test::Listener v6(AF_INET6, port);
    if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
    auto finished = run_server({"PORT=" + std::to_string(port)});
    EXPECT_EQ(finished.status, 1);
    EXPECT_THAT(finished.standard_error, HasSubstr("cannot listen on ::1 port"));
}

struct Response {
    int status = 0;
    std::string head;
    std::string body;
};

// One request with the path sent exactly as given.
Response request(std::uint16_t port, const std::string& method, const std::string& path,
                 int family = AF_INET) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::close(fd);
    fd = korvi_test::connect_to(port, family);
    Response response;
    if (fd < 0) return response;
    // The path is sent exactly as written, so percent-encoded and ".." segments reach the server
    // unchanged. Connection: close lets the read below run to end of file.
    std::string text = method + " " + path +
                       " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                       "\r\nConnection: close\r\n\r\n";
    (void)::write(fd, text.data(), text.size());
    std::string all;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    auto end = all.find("\r\n\r\n");
    // The status is the three characters after "HTTP/1.1 " (offsets 9 to 11), so at least 12
    // characters and a header end are needed. Otherwise status stays 0, meaning no answer.
    if (all.size() < 12 || end == std::string::npos) return response;
    response.status = std::stoi(all.substr(9, 3));
    response.head = all.substr(0, end);
    response.body = all.substr(end + 4);
    return response;
}

TEST(KorviServerServe, ServesTheFolderOnBothLoopbackAddressesAndNothingElse) {
    Site site;
    const std::uint16_t port = korvi_test::free_port();
    ASSERT_NE(port, 0);
    const std::string port_setting = "PORT=" + std::to_string(port);
    const std::string dist_setting = "DIST_PATH=" + site.dist.string();
    // The child sees only PORT and DIST_PATH.
    char* envp[] = {const_cast<char*>(port_setting.c_str()),
                    const_cast<char*>(dist_setting.c_str()), nullptr};
    char* argv[] = {const_cast<char*>(KORVI_TEST_KORVI_SERVER), nullptr};
    GPid pid = 0;
    // The child is not reaped automatically, so waitpid can collect it after SIGTERM.
    ASSERT_TRUE(g_spawn_async(nullptr, argv, envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid, nullptr));
    // Polls until a connection succeeds, which shows the server is listening.
    bool up = korvi_test::eventually([&] {
        int fd = korvi_test::connect_to(port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    });
    ASSERT_TRUE(up);

    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;  // nullptr: only that it is no secret
        const char* type;
    };
    // A status of 0 accepts any refusal. A null body or type skips that check.
    const Case cases[] = {
        {"GET", "/", 200, "<title>index</title>", "text/html; charset=utf-8"},
        {"GET", "/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
        {"GET", "/style.CSS", 200, "p{}", "text/css; charset=utf-8"},
        {"GET", "/notes/", 200, "notes index", "text/html; charset=utf-8"},
        {"HEAD", "/app.js", 200, "", "text/javascript; charset=utf-8"},
        {"POST", "/app.js", 405, nullptr, nullptr},
        {"GET", "/missing", 404, nullptr, nullptr},
        {"GET", "/../secret.txt", 0, nullptr, nullptr},
        {"GET", "/%2e%2e/secret.txt", 0, nullptr, nullptr},
        {"GET", "/..%2fsecret.txt", 0, nullptr, nullptr},
        {"GET", "/notes/%2e%2e/%2e%2e/secret.txt", 0, nullptr, nullptr},
        {"GET", "/leak.txt", 403, nullptr, nullptr},
        {"GET", "/out/index.html", 403, nullptr, nullptr},
        {"GET", "/up/secret.txt", 403, nullptr, nullptr},
    };
    for (int family : {AF_INET, AF_INET6}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} {} over {}", c.method, c.path,
                                     family == AF_INET ? "127.0.0.1" : "::1"));
            auto response = request(port, c.method, c.path, family);
            ASSERT_NE(response.status, 0) << "no answer";
            if (c.status != 0) {
                EXPECT_EQ(response.status, c.status);
            } else {
                EXPECT_GE(response.status, 400);  // any refusal will do
            }
            // No answer may contain "secret", which covers both secret.txt and the outside index.
            EXPECT_THAT(response.body, ::testing::Not(HasSubstr("secret")));
            if (c.body) {
                EXPECT_EQ(response.body, c.body);
            }
            if (c.type) {
                EXPECT_THAT(response.head, HasSubstr(std::string("Content-Type: ") + c.type));
            }
        }
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    g_spawn_close_pid(pid);
}

}  // namespace
