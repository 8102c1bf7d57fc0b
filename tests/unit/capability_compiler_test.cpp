// The build tool's capability step: a broken capability or permission file stops the build with a
// message naming the file and the fault, and writes no table.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using korvi::testing::ScratchDir;
using korvi::testing::write_file;

// status stays -1 unless the tool exited normally, so a tool killed by a signal fails the checks
// for 0 or 1; error holds the tool's standard error, or GLib's message when the spawn itself
// failed.
struct Outcome {
    int status = -1;
    std::string error;
};

// Runs the build tool's "capabilities" step with the capability folder, the permission folder and
// the output path, discarding its standard output and capturing its standard error. The path
// strings are kept in named locals so the pointers in argv stay valid until g_spawn_sync returns.
Outcome compile(const fs::path& capabilities, const fs::path& permissions, const fs::path& out) {
    const std::string tool = KORVI_TEST_EMBED_TOOL;
    const std::string capability_folder = capabilities.string();
    const std::string permission_folder = permissions.string();
    const std::string output = out.string();
    const char* argv[] = {
        tool.c_str(),   "capabilities", capability_folder.c_str(), permission_folder.c_str(),
        output.c_str(), nullptr};
    char* standard_error = nullptr;
    int wait_status = 0;
    GError* error = nullptr;
    Outcome outcome;
    // A null working folder and a null environment make the tool run in the test's own folder with
    // the test's environment.
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                      nullptr, nullptr, nullptr, &standard_error, &wait_status, &error)) {
        // On a failed spawn only error is set and nothing was captured, so its message is the
        // whole outcome.
        outcome.error = error->message;
        g_error_free(error);
        return outcome;
    }
    // Standard error is copied into the outcome before the GLib buffer is freed.
    outcome.error = standard_error != nullptr ? standard_error : "";
    g_free(standard_error);
    if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
    return outcome;
}

// The project's own permission definitions beside one capability file of the case's making, and
// optionally one extra definition file.
struct Case {
    // name labels the trace and also picks which file the message must name.
    const char* name;
    const char* capability;
    // Null means the case writes no extra definition file.
    const char* extra_definition;
    // A fragment expected somewhere in the tool's standard error; for the parse failures only a
    // prefix is fixed.
    const char* message;
};

// A capability that compiles on its own, so in "facility twice" the failure can come only from the
// extra definition.
constexpr const char* kValid = R"({"identifier": "c", "windows": ["main"],
    "permissions": ["core:app:default"]})";

TEST(CapabilityCompiler, BrokenFilesStopTheBuildNamingFileAndFault) {
    // In "set cycle" the default set includes "again", which includes "default" again, so
    // resolving never ends and the tool stops on nesting depth instead.
    const Case cases[] = {
        {"unknown permission",
         R"({"identifier": "c", "windows": ["main"], "permissions": ["core:app:allow-nothing"]})",
         nullptr, "unknown permission `core:app:allow-nothing`"},
        {"unknown facility",
         R"({"identifier": "c", "windows": ["main"], "permissions": ["notes:default"]})", nullptr,
         "unknown facility `notes`"},
        {"no window", R"({"identifier": "c", "permissions": ["core:app:default"]})", nullptr,
         "capability `c` names no window and no web view"},
        {"bad remote pattern",
         R"({"identifier": "c", "windows": ["main"], "remote": {"urls": ["http://[::1"]},
             "permissions": ["core:app:default"]})",
         nullptr, "capability `c`: "},
        {"set cycle",
         R"({"identifier": "c", "windows": ["main"], "permissions": ["loop:default"]})",
         R"({"facility": "loop", "plugin": "loop", "default": {"permissions": ["again"]},
             "sets": [{"identifier": "again", "permissions": ["default"]}],
             "permissions": []})",
         "permission sets nest too deeply"},
        {"facility twice", kValid, R"({"facility": "core:app", "permissions": []})",
         "facility `core:app` defined twice"},
        {"not JSON", R"({"identifier": "c", "windows": [)", nullptr, "capability.json: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path capabilities = scratch.path() / "capabilities";
        const fs::path permissions = scratch.path() / "permissions";
        fs::create_directories(capabilities);
        // Every case works on its own scratch copy of the project's definitions, so the extra file
        // never lands in the source tree.
        fs::copy(fs::path(KORVI_SOURCE_DIR) / "config" / "permissions", permissions);
        write_file(capabilities / "capability.json", c.capability);
        if (c.extra_definition != nullptr)
            write_file(permissions / "zz-extra.json", c.extra_definition);
        const fs::path out = scratch.path() / "table.cpp";

        Outcome outcome = compile(capabilities, permissions, out);
        // A broken file must end the tool with status 1 exactly, not merely some failure.
        EXPECT_EQ(outcome.status, 1) << outcome.error;
        EXPECT_NE(outcome.error.find(c.message), std::string::npos) << outcome.error;
        // The file at fault is named: the capability file, or for a definition clash the
        // definition file.
        const char* named =
            std::string(c.name) == "facility twice" ? "zz-extra.json" : "capability.json";
        EXPECT_NE(outcome.error.find(named), std::string::npos) << outcome.error;
        // A failed build must leave no output file behind.
        EXPECT_FALSE(fs::exists(out));
    }
}

// The demo facility defines three permissions but its set "ab" holds only allow-a and allow-b, so
// granting "demo:ab" must yield commands a and b and never c. Each key in the generated table
// takes the form "plugin:<plugin>|<command>".
TEST(CapabilityCompiler, DefaultsAndNamedSetsResolveToTheirCommands) {
    ScratchDir scratch;
    const fs::path capabilities = scratch.path() / "capabilities";
    const fs::path permissions = scratch.path() / "permissions";
    fs::create_directories(capabilities);
    fs::copy(fs::path(KORVI_SOURCE_DIR) / "config" / "permissions", permissions);
    write_file(permissions / "zz-demo.json", R"({"facility": "demo", "plugin": "demo",
        "sets": [{"identifier": "ab", "permissions": ["allow-a", "allow-b"]}],
        "permissions": [
            {"identifier": "allow-a", "commands": {"allow": ["a"]}},
            {"identifier": "allow-b", "commands": {"allow": ["b"]}},
            {"identifier": "allow-c", "commands": {"allow": ["c"]}}]})");
    write_file(capabilities / "capability.json", R"({"identifier": "c", "windows": ["main"],
        "permissions": ["core:app:default", "demo:ab"]})");
    const fs::path out = scratch.path() / "table.cpp";

    Outcome outcome = compile(capabilities, permissions, out);
    ASSERT_EQ(outcome.status, 0) << outcome.error;
    const std::string table = korvi::testing::slurp(out);
    // Searching with the surrounding quotes matches whole string literals in the generated source,
    // not fragments of longer keys.
    for (const char* granted :
         {"\"plugin:app|version\"", "\"plugin:demo|a\"", "\"plugin:demo|b\""}) {
        EXPECT_NE(table.find(granted), std::string::npos) << granted;
    }
    // app_hide must be absent, so core:app:default grants no such command.
    for (const char* withheld : {"\"plugin:app|app_hide\"", "\"plugin:demo|c\""}) {
        EXPECT_EQ(table.find(withheld), std::string::npos) << withheld;
    }
}

}  // namespace
