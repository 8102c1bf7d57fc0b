/*
 * Works out which folder-chooser routes are open without starting anything. chooser_setup takes
 * the environment and a socket test as parameters, so it can run on made-up inputs, and
 * chooser_setup_from_process supplies the real getenv and stat.
 */
#include "desktop/chooser_setup.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "desktop/glib_glue.hpp"

namespace korvi_server {

namespace {

bool set(const Lookup& env, const char* name) {
    auto value = env(name);
    return value && !value->empty();
}

}  // namespace

ChooserSetup chooser_setup(const Lookup& env, const std::filesystem::path& program_folder,
                           const std::function<bool(const std::filesystem::path&)>& is_socket) {
    ChooserSetup setup;
    if (set(env, "DBUS_SESSION_BUS_ADDRESS")) {
        setup.session_bus = env("DBUS_SESSION_BUS_ADDRESS");
    } else if (auto runtime = env("XDG_RUNTIME_DIR");
               runtime && std::filesystem::path(*runtime).is_absolute()) {
        std::filesystem::path socket = std::filesystem::path(*runtime) / "bus";
        if (is_socket(socket)) {
            // The socket path is escaped for use in a D-Bus address; /run/user/1000/bus yields
            // "unix:path=/run/user/1000/bus".
            GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
            setup.session_bus = std::string("unix:path=") + escaped.get();
        }
    }
    // Either display variable is enough, and one that is set but empty does not count.
    setup.display = set(env, "DISPLAY") || set(env, "WAYLAND_DISPLAY");
    setup.helper = program_folder / kFolderChooserProgram;
    return setup;
}

ChooserSetup chooser_setup_from_process() {
    std::error_code error;
    // If the link cannot be read, error is set and program stays empty; its parent is then empty
    // too, and the helper path is just the bare program name.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    auto lookup = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    auto is_socket = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    };
    return chooser_setup(lookup, program.parent_path(), is_socket);
}

}  // namespace korvi_server
