/*
 * Answers the page's path commands. handle accepts only the known command names, parses the
 * arguments, and passes them to run. run maps each command onto a path_ops function, or resolves a
 * numbered or named base folder through the sources that system_sources builds. initialize must
 * run before handle, because handle reads app_ from it. system_sources returns lambdas, so every
 * folder is looked up at the moment it is asked for, not when the sources are built.
 */
#include "shell/path_plugin.hpp"

#include <glib.h>

#include <filesystem>

#include "shell/app.hpp"
#include "shell/command_args.hpp"
#include "shell/path_ops.hpp"
#include "shell/paths.hpp"
#include "shell/user_dirs.hpp"

namespace shell {

namespace {

using nlohmann::json;
using Folder = std::optional<std::filesystem::path>;

// A null or empty C string from GLib means the folder is unknown.
Folder folder_of(const char* path) {
    if (path == nullptr || path[0] == '\0') return std::nullopt;
    return std::filesystem::path(path);
}

// Any value without a case of its own, including the desktop, maps to GLib's desktop folder.
GUserDirectory user_directory(BaseDirectory directory) {
    switch (directory) {
        case BaseDirectory::Audio:
            return G_USER_DIRECTORY_MUSIC;
        case BaseDirectory::Document:
            return G_USER_DIRECTORY_DOCUMENTS;
        case BaseDirectory::Download:
            return G_USER_DIRECTORY_DOWNLOAD;
        case BaseDirectory::Picture:
            return G_USER_DIRECTORY_PICTURES;
        case BaseDirectory::Public:
            return G_USER_DIRECTORY_PUBLIC_SHARE;
        case BaseDirectory::Video:
            return G_USER_DIRECTORY_VIDEOS;
        case BaseDirectory::Template:
            return G_USER_DIRECTORY_TEMPLATES;
        default:
            return G_USER_DIRECTORY_DESKTOP;
    }
}

std::string working_folder() {
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    // When the current folder cannot be read, "/" is used, so resolve still starts from an
    // absolute path.
    return error ? std::string("/") : current.string();
}

// resolve_directory, join and resolve read their own keys, and every other command needs "path".
// handle lets only eight names through, so the last case can only be normalize.
Result<json> run(const App& app, std::string_view command, const CommandArgs& args) {
    if (command == "resolve_directory") {
        const json* value = args.find("directory");
        if (value == nullptr) return args.invalid("directory", "missing required key");
        auto directory = base_directory_from(*value);
        if (!directory) {
            return args.invalid("directory",
                                "expected a base folder number from 1 to 23 or its name");
        }
        auto base = resolve_base_directory(*directory, PathPlugin::system_sources(app));
        if (!base) return Error{base.error()};
        auto relative = args.optional_string("path");
        if (!relative) return Error{relative.error()};
        // An absent, null or empty "path" returns the base folder as it is, without normalisation.
        if (!*relative || (*relative)->empty()) return json(base->string());
        // join normalises the combined text, so a ".." in the relative part moves above the base.
        // For example, "/home/u/Music" with "../x" gives "/home/u/x".
        return json(path_ops::join({base->string(), **relative}));
    }
    if (command == "join" || command == "resolve") {
        auto parts = args.strings("paths");
        if (!parts) return Error{parts.error()};
        return json(command == "join" ? path_ops::join(*parts)
                                      : path_ops::resolve(*parts, working_folder()));
    }
    auto path = args.string("path");
    if (!path) return Error{path.error()};
    if (command == "basename") {
        auto suffix = args.optional_string("ext");
        if (!suffix) return Error{suffix.error()};
        return json(path_ops::basename(*path, suffix->value_or("")));
    }
    if (command == "dirname") return json(path_ops::dirname(*path));
    if (command == "extname") return json(path_ops::extname(*path));
    if (command == "is_absolute") return json(path_ops::is_absolute(*path));
    return json(path_ops::normalize(*path));  // normalize
}

}  // namespace

FolderSources PathPlugin::system_sources(const App& app) {
    FolderSources sources;
    sources.identifier = app.config().identity.identifier;
    sources.home = [] { return home_folder(UserEnvironment::from_process()); };
    sources.cache = [] { return folder_of(g_get_user_cache_dir()); };
    sources.config = [] { return folder_of(g_get_user_config_dir()); };
    // The same data folder as the log facility's, so that appLog names the real log folder.
    sources.data = [] { return data_folder(UserEnvironment::from_process()); };
    sources.runtime = [] { return folder_of(g_get_user_runtime_dir()); };
    sources.temp = [] { return folder_of(g_get_tmp_dir()); };
    // The lambda holds app by reference, so the App must outlive the returned sources.
    sources.resource = [&app]() -> Folder {
        auto folder = app.resource_folder();
        return folder ? Folder(*folder) : std::nullopt;
    };
    sources.user_folder = [](BaseDirectory directory) {
        return folder_of(g_get_user_special_dir(user_directory(directory)));
    };
    return sources;
}

Status PathPlugin::initialize(App& app) {
    app_ = &app;
    return success();
}

bool PathPlugin::handle(Invocation& invocation) {
    static constexpr std::string_view kCommands[] = {
        "basename", "dirname",   "extname", "is_absolute",
        "join",     "normalize", "resolve", "resolve_directory"};
    // An unknown name returns false and leaves the invocation unanswered, as the Plugin contract
    // expects.
    if (std::find(std::begin(kCommands), std::end(kCommands), invocation.command) ==
        std::end(kCommands)) {
        return false;
    }
    auto args = CommandArgs::of(invocation);
    // Malformed arguments are answered as an error, and the command is still counted as handled.
    Result<json> answer = args ? run(*app_, invocation.command, *args) : Error{args.error()};
    invocation.answer(std::move(answer));
    return true;
}

}  // namespace shell
