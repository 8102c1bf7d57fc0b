/*
 * Finds the korvi-server program. It tries the installed resources folder first, then the binaries
 * folder of the source tree named at build time, and finally the bare file name for the executable
 * search path to resolve.
 */
#include "korvi/sidecar_location.hpp"

#include <sys/stat.h>

#include "korvi/display_path.hpp"
#include "korvi/logging.hpp"
#include "shell/app.hpp"

#ifndef KORVI_SOURCE_DIR
#error "KORVI_SOURCE_DIR must name the source folder"
#endif

namespace korvi {

namespace {

bool exists_following_links(const std::filesystem::path& path) {
    struct stat metadata;
    // stat follows symbolic links, so a link whose target is missing does not count.
    return ::stat(path.c_str(), &metadata) == 0;
}

}  // namespace

std::filesystem::path find_sidecar_in(const shell::Result<std::filesystem::path>& resource_folder,
                                      const std::filesystem::path& source_folder) {
    if (resource_folder) {
        auto candidate = resource_folder.value() / kServerFolderName / kServerFileName;
        KORVI_LOG_INFO("Checking resource dir: {}", display(candidate));
        if (exists_following_links(candidate)) return candidate;
    }
    auto built = source_folder / kServerFolderName / kServerFileName;
    if (exists_following_links(built)) return built;
    // The bare name is returned without any check, so whether it can run is only known when the
    // child is spawned.
    return std::filesystem::path(kServerFileName);
}

std::filesystem::path find_sidecar(shell::App& app) {
    return find_sidecar_in(app.resource_folder(), KORVI_SOURCE_DIR);
}

}  // namespace korvi
