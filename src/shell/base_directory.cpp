/*
 * Converts base-folder numbers and names into each other and into filesystem paths. kNames is
 * indexed by the enum value minus one, so the array order and the BaseDirectory order must agree.
 * resolve_base_directory picks the FolderSources callback behind each folder. For derived folders
 * it appends the identifier or a fixed child. It turns an unknown or empty result into an error
 * that names the folder.
 */
#include "shell/base_directory.hpp"

#include <fmt/format.h>

#include <array>

namespace shell {

namespace {

// Entry i names enumerator i + 1; reordering either the array or the enum breaks both lookups.
constexpr std::array<std::string_view, 23> kNames{
    "audio",  "cache",   "config",     "data", "localData", "document", "download",     "picture",
    "public", "video",   "resource",   "temp", "appConfig", "appData",  "appLocalData", "appCache",
    "appLog", "desktop", "executable", "font", "home",      "runtime",  "template",
};

}  // namespace

std::string_view base_directory_name(BaseDirectory directory) {
    // Audio (1) reads entry 0 and Template (23) reads entry 22. The argument must be a valid
    // enumerator, because nothing checks the index.
    return kNames[static_cast<size_t>(directory) - 1];
}

std::optional<BaseDirectory> base_directory_from(const nlohmann::json& value) {
    // Only whole JSON numbers from 1 to 23 are accepted. 0, 24 and negative numbers give none, and
    // so does a float such as 2.0, which nlohmann does not count as an integer.
    if (value.is_number_integer()) {
        const auto number = value.get<long long>();
        if (number >= 1 && number <= static_cast<long long>(kNames.size())) {
            return static_cast<BaseDirectory>(number);
        }
        return std::nullopt;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        for (size_t i = 0; i < kNames.size(); ++i) {
            // The name match is exact and case-sensitive, so "appData" gives 14 and "AppData"
            // gives none.
            if (kNames[i] == text) return static_cast<BaseDirectory>(i + 1);
        }
    }
    return std::nullopt;
}

Result<std::filesystem::path> resolve_base_directory(BaseDirectory directory,
                                                     const FolderSources& sources) {
    using Source = std::function<std::optional<std::filesystem::path>()>;
    // An unset callback counts as an unknown folder instead of being called; calling an empty
    // std::function would throw bad_function_call.
    auto from = [&](const Source& source) -> std::optional<std::filesystem::path> {
        return source ? source() : std::nullopt;
    };
    // The child is appended only when the parent folder is known; otherwise the result stays
    // unknown.
    auto under = [&](const Source& source,
                     std::string_view child) -> std::optional<std::filesystem::path> {
        auto folder = from(source);
        if (!folder) return std::nullopt;
        return *folder / child;
    };
    std::optional<std::filesystem::path> folder;
    switch (directory) {
        case BaseDirectory::Cache:
            folder = from(sources.cache);
            break;
        case BaseDirectory::Config:
            folder = from(sources.config);
            break;
        case BaseDirectory::Data:
        // LocalData shares the data source with Data, and AppLocalData below likewise shares
        // AppData's.
        case BaseDirectory::LocalData:
            folder = from(sources.data);
            break;
        case BaseDirectory::Resource:
            folder = from(sources.resource);
            break;
        case BaseDirectory::Temp:
            folder = from(sources.temp);
            break;
        case BaseDirectory::AppConfig:
            folder = under(sources.config, sources.identifier);
            break;
        case BaseDirectory::AppData:
        case BaseDirectory::AppLocalData:
            folder = under(sources.data, sources.identifier);
            break;
        case BaseDirectory::AppCache:
            folder = under(sources.cache, sources.identifier);
            break;
        case BaseDirectory::AppLog:
            folder = under(sources.data, sources.identifier);
            // This gives <data>/<identifier>/logs, the same folder as AppData with "logs" added.
            if (folder) *folder /= "logs";
            break;
        case BaseDirectory::Executable:
            // Executable is always <home>/.local/bin and is unknown when home is.
            folder = under(sources.home, ".local/bin");
            break;
        case BaseDirectory::Font:
            folder = under(sources.data, "fonts");
            break;
        case BaseDirectory::Home:
            folder = from(sources.home);
            break;
        case BaseDirectory::Runtime:
            folder = from(sources.runtime);
            break;
        case BaseDirectory::Audio:
        case BaseDirectory::Document:
        case BaseDirectory::Download:
        case BaseDirectory::Picture:
        case BaseDirectory::Public:
        case BaseDirectory::Video:
        case BaseDirectory::Desktop:
        case BaseDirectory::Template:
            // The user folders are delegated with the enumerator itself. If no callback is set,
            // the folder stays unknown.
            if (sources.user_folder) folder = sources.user_folder(directory);
            break;
    }
    // An empty path from a source is refused the same way as an unknown one, so callers never
    // receive an empty path.
    if (!folder || folder->empty()) {
        return Error{fmt::format("the {} folder is not known on this system",
                                 base_directory_name(directory))};
    }
    return *folder;
}

}  // namespace shell
