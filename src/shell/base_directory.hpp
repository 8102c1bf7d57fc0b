// The base folders a page may ask the path facility for, by number or by name:
//
//    1 audio        7 download     13 appConfig     19 executable
//    2 cache        8 picture      14 appData       20 font
//    3 config       9 public       15 appLocalData  21 home
//    4 data        10 video        16 appCache      22 runtime
//    5 localData   11 resource     17 appLog        23 template
//    6 document    12 temp         18 desktop
//
// The app* folders are the generic ones with the application identifier added; appLog is the
// log facility's folder (<appData>/logs).
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

enum class BaseDirectory {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

// A number from the table above or its name ("appData"); none for anything else.
std::optional<BaseDirectory> base_directory_from(const nlohmann::json& value);
std::string_view base_directory_name(BaseDirectory directory);

// Where the generic folders come from; each may be unknown on a given system.
struct FolderSources {
    std::string identifier;  // the application identifier
    std::function<std::optional<std::filesystem::path>()> home, cache, config, data, runtime, temp,
        resource;
    // The XDG user folders ("Music", "Documents"...), by base directory.
    std::function<std::optional<std::filesystem::path>(BaseDirectory)> user_folder;
};

Result<std::filesystem::path> resolve_base_directory(BaseDirectory directory,
                                                     const FolderSources& sources);

}  // namespace shell
