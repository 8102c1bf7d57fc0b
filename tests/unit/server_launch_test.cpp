/*
 * Tests the server launch helpers. module_folder places node_modules beside the server path, and
 * feedback_endpoint picks the shell's own endpoint or the built-in one. spawn_server is exercised
 * with a fixture server that writes the environment it received to a file in FIXTURE_DIR, which
 * environment_of reads back. ScopedEnv sets variables for one case and restores them afterwards,
 * and settings_accepting injects a port test so the chosen port is known in advance. The last two
 * tests expect a panic with a fixed message when a start fails and when spawn_server runs off the
 * main thread.
 */
#include "korvi/server_launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "log_capture.hpp"
#include "shell/panic.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using korvi::testing::LogCapture;
using korvi::testing::ScratchDir;
using korvi::testing::slurp;
using ::testing::ElementsAre;

TEST(ServerLaunch, ModuleFolderBesideTheServer) {
    // The result is the parent of the given path joined with node_modules. "/opt/korvi/binaries/"
    // has the parent "/opt/korvi", and both "" and "/" give "".
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/korvi/binaries/korvi-server", "/opt/korvi/binaries/node_modules"},
        {"relative/dir/korvi-server", "relative/dir/node_modules"},
        {"./korvi-server", "./node_modules"},
        {"/korvi-server", "/node_modules"},
        {"/opt/korvi/binaries/", "/opt/korvi/node_modules"},  // a trailing separator is no part
        {"korvi-server", "node_modules"},                     // bare name: relative
        {"", ""},                                             // no parent
        {"/", ""},
    };
    for (const auto& [server, expected] : cases) {
        EXPECT_EQ(korvi::module_folder(server), expected) << server;
    }
}

TEST(ServerLaunch, FeedbackEndpointOwnValueWhenValidText) {
    const std::string built_in = "https://reports.example/api/reports";
    // An unset endpoint gives the built-in one, an empty one is passed on as is, and a value that
    // is not valid UTF-8 is treated as unset.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, built_in},
        {"", ""},  // set but empty: passed on empty
        {"https://mine.example/api/reports", "https://mine.example/api/reports"},
        {"https://bad.example/\xff", built_in},  // not valid UTF-8: as if unset
    };
    for (const auto& [own, expected] : cases) {
        EXPECT_EQ(korvi::feedback_endpoint(own, built_in), expected);
    }
}

// The environment the fixture server saw, read from the file it writes.
std::map<std::string, std::string> environment_of(const fs::path& fixture_dir, pid_t pid) {
    // The file is named after the server's pid. The loop waits up to 500 × 10 ms = 5 s for the
    // fixture to write it.
    const fs::path file = fixture_dir / ("server-" + std::to_string(pid) + ".env");
    for (int i = 0; i < 500 && !fs::exists(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::map<std::string, std::string> env;
    std::istringstream lines(slurp(file));
    for (std::string line; std::getline(lines, line);) {
        // Each line is split at its first '=', so a value may itself contain '='.
        auto equals = line.find('=');
        if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return env;
}

// The previous value is copied into old_ before the variable is changed. The destructor restores
// that value, or unsets the variable if it had none. name_ is kept as a pointer, so the name must
// outlive the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

korvi::LaunchSettings settings_accepting(std::uint16_t first_free) {
    korvi::LaunchSettings settings;
    settings.built_in_feedback_endpoint = "https://reports.example/api/reports";
    // Every port from first_free upward passes, so with first_free inside 13042 to 13141 the
    // chosen port is first_free itself; for example, 13050 gives 13050.
    settings.port_test = [first_free](std::uint16_t port) { return port >= first_free; };
    return settings;
}

TEST(ServerLaunch, ServerGetsTheInheritedEnvironmentWithItsSixVariables) {
    struct Case {
        const char* name;
        bool bare_name;
        std::optional<std::string> feedback;  // the shell's own FEEDBACK_ENDPOINT
        std::string dist;
        std::uint16_t first_free;
        std::string expected_node_path;  // "@" stands for the server's folder
        std::string expected_feedback;
    };
    const Case cases[] = {
        {"full path, no own endpoint", false, std::nullopt, "/res/dist", 13042, "@/node_modules",
         "https://reports.example/api/reports"},
        {"own endpoint set empty", false, "", "/res/dist", 13050, "@/node_modules", ""},
        {"own endpoint", false, "https://mine.example/api/reports", "", 13141, "@/node_modules",
         "https://mine.example/api/reports"},
        {"bare name on PATH", true, std::nullopt, "/res/dist", 13042, "node_modules",
         "https://reports.example/api/reports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path bin = dir.path() / "bin";
        fs::create_directories(bin);
        fs::copy_file(KORVI_TEST_FIXTURE_SERVER, bin / "korvi-server-fixture");
        ScopedEnv fixture_dir("FIXTURE_DIR", dir.path().string());
        ScopedEnv listen("FIXTURE_LISTEN", "never");
        ScopedEnv inherited("KORVI_TEST_INHERITED", "kept");
        ScopedEnv stale_port("PORT", "1");  // replaced, not doubled
        ScopedEnv feedback("FEEDBACK_ENDPOINT", c.feedback);
        // The bin folder goes first on PATH, so the bare-name case finds the copied fixture.
        ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
        LogCapture log;

        const fs::path server =
            c.bare_name ? fs::path("korvi-server-fixture") : bin / "korvi-server-fixture";
        // The space in "/notes folder" checks that REPO_PATH arrives as one value.
        auto launched = korvi::spawn_server(server, c.dist, "/notes folder", {},
                                            settings_accepting(c.first_free));
        EXPECT_EQ(launched.port, c.first_free);
        auto env = environment_of(dir.path(), launched.process.pid());
        // The fixture is killed and reaped before the next case, so it does not outlive its
        // scratch folder.
        launched.process.kill();
        launched.process.wait();

        std::string node_path = c.expected_node_path;
        if (node_path.starts_with('@')) node_path.replace(0, 1, bin.string());
        // The stale PORT=1 set above is replaced by the chosen port.
        EXPECT_EQ(env["PORT"], std::to_string(c.first_free));
        EXPECT_EQ(env["REPO_PATH"], "/notes folder");
        EXPECT_EQ(env["NODE_ENV"], "production");
        EXPECT_EQ(env["DIST_PATH"], c.dist);
        EXPECT_EQ(env["NODE_PATH"], node_path);
        EXPECT_EQ(env["FEEDBACK_ENDPOINT"], c.expected_feedback);
        EXPECT_EQ(env["KORVI_TEST_INHERITED"], "kept");
        // A successful start writes exactly one record.
        EXPECT_THAT(
            log.messages(),
            ElementsAre(fmt::format("Started server on port {} for /notes folder", c.first_free)));
    }
}

TEST(ServerLaunch, AFailedStartIsFatalAndNamesPathAndError) {
    ScratchDir dir;
    korvi::testing::write_file(dir.path() / "not-executable", "#!/bin/sh\n");
    // A folder found by name and a file without execute permission both fail with EACCES, and
    // "caf\xe9" checks that a path that is not valid UTF-8 still appears in the message.
    const std::pair<fs::path, std::string> cases[] = {
        {dir.path() / "missing", "No such file or directory (os error 2)"},
        {dir.path() / "not-executable", "Permission denied (os error 13)"},
        {dir.path(), "Permission denied (os error 13)"},  // a folder found by name
        {dir.path() / "caf\xe9", "No such file or directory (os error 2)"},
    };
    for (const auto& [server, error] : cases) {
        LogCapture log;
        try {
            korvi::spawn_server(server, "", "/notes", {}, settings_accepting(13042));
            // Reaching this line means spawn_server returned instead of panicking.
            ADD_FAILURE() << "no panic for " << server;
        } catch (const shell::panic::Panic& panic) {
            std::string shown = server.string();
            // The stray byte is expected as U+FFFD (EF BF BD) in the message.
            if (shown.ends_with("caf\xe9")) shown.replace(shown.size() - 1, 1, "\xef\xbf\xbd");
            EXPECT_EQ(panic.info().message(),
                      fmt::format("Failed to start korvi-server sidecar at {}: {}", shown, error));
        }
        EXPECT_THAT(log.messages(), ::testing::IsEmpty());  // no "Started server" record
    }
}

TEST(ServerLaunch, RefusesToStartOffTheMainThread) {
    // The server must die with the shell, and the kernel ties that to the starting thread.
    std::optional<std::string> message;
    // The call runs on a separate thread and only the panic message is kept, so it can be compared
    // after join.
    std::thread([&] {
        try {
            korvi::spawn_server(KORVI_TEST_FIXTURE_SERVER, "", "/notes", {},
                                settings_accepting(13042));
        } catch (const shell::panic::Panic& panic) {
            message = std::string(panic.info().message());
        }
    }).join();
    EXPECT_EQ(message, "korvi-server must be started from the main thread");
}

}  // namespace
