/*
 * Tests find_sidecar_in. It looks for the platform-named server under binaries/ first in the
 * resource folder, then in the source folder, and otherwise returns the bare name. It logs the
 * resource candidate only when the resource folder is known. place builds each layout in a scratch
 * folder, with each kind of entry at the candidate path.
 */
#include "korvi/sidecar_location.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using korvi::testing::LogCapture;
using korvi::testing::ScratchDir;

constexpr const char* kName = "korvi-server-x86_64-unknown-linux-gnu";

// The kind of entry placed at a candidate path: nothing, a file, a folder, or a link to a path
// that does not exist.
enum class Copy { None, File, Folder, DanglingLink };

// Always creates the binaries folder, then the chosen kind of entry inside it.
void place(const fs::path& root, Copy copy) {
    fs::path target = root / "binaries" / kName;
    fs::create_directories(target.parent_path());
    switch (copy) {
        case Copy::None:
            break;
        case Copy::File:
            std::ofstream(target) << "#!/bin/sh\n";
            break;
        case Copy::Folder:
            fs::create_directory(target);
            break;
        case Copy::DanglingLink:
            fs::create_symlink(root / "missing", target);
            break;
    }
}

TEST(FindSidecar, TriesResourceThenSourceThenBareName) {
    enum class Found { Resource, Source, Bare };
    struct Case {
        const char* name;
        bool resource_known;
        Copy in_resource;
        Copy in_source;
        Found expected;
    };
    // A folder of the right name is accepted, while a dangling link is passed over. In both the
    // resource and source folders, a candidate is accepted only when the path it names exists.
    const Case cases[] = {
        {"present among the resources", true, Copy::File, Copy::File, Found::Resource},
        {"missing among the resources", true, Copy::None, Copy::File, Found::Source},
        {"resource folder unknown", false, Copy::File, Copy::File, Found::Source},
        {"no copy anywhere", true, Copy::None, Copy::None, Found::Bare},
        {"a folder of that name counts", true, Copy::Folder, Copy::File, Found::Resource},
        {"a dangling link is passed over", true, Copy::DanglingLink, Copy::File, Found::Source},
        {"dangling link everywhere", true, Copy::DanglingLink, Copy::DanglingLink, Found::Bare},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path& temp = scratch.path();
        place(temp / "resources", c.in_resource);
        place(temp / "source", c.in_source);
        LogCapture log;

        // An error result stands for a resource folder that cannot be found.
        shell::Result<fs::path> resources =
            c.resource_known ? shell::Result<fs::path>(temp / "resources")
                             : shell::Result<fs::path>(shell::Error{"no resource folder"});
        fs::path found = korvi::find_sidecar_in(resources, temp / "source");

        const fs::path expected[] = {temp / "resources/binaries" / kName,
                                     temp / "source/binaries" / kName, fs::path(kName)};
        // expected is indexed by the Found enum: Resource 0, Source 1, Bare 2.
        EXPECT_EQ(found, expected[static_cast<int>(c.expected)]);
        if (c.resource_known) {
            EXPECT_THAT(log.messages(),
                        testing::ElementsAre("Checking resource dir: " + expected[0].string()));
        } else {
            EXPECT_THAT(log.messages(), testing::IsEmpty());
        }
    }
}

TEST(FindSidecar, LogsTheCandidateInDisplayFormWithoutDoubledSeparators) {
    ScratchDir temp;
    const std::string base = temp.path().string();
    struct Case {
        std::string folder;  // as the resolver gives it
        std::string found;
        std::string shown;
    };
    // A trailing separator on the folder gives no doubled "/" in either the result or the log. The
    // stray byte stays raw in the returned path but is shown as U+FFFD in the log.
    const Case cases[] = {
        {base + "/res/", base + "/res/binaries/" + kName, base + "/res/binaries/" + kName},
        {base + "/r\xe9s", base + "/r\xe9s/binaries/" + kName,
         base + "/r\xef\xbf\xbds/binaries/" + kName},  // U+FFFD for the stray byte
    };
    for (const auto& c : cases) {
        place(c.folder, Copy::File);
        LogCapture log;
        // The source folder is never reached, because the resource folder holds a copy.
        fs::path found = korvi::find_sidecar_in(fs::path(c.folder), "/nonexistent");
        EXPECT_EQ(found.string(), c.found);
        EXPECT_THAT(log.messages(), testing::ElementsAre("Checking resource dir: " + c.shown));
    }
}

}  // namespace
