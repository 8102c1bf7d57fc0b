// Asking for a folder through korvi-folder-chooser, our own small GTK dialog program: the server
// itself links no GTK and stays small, and a dialog that hangs or crashes takes only itself down.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "desktop/folder_request.hpp"

namespace korvi_server {

// Starts `helper` [start folder] and reads its answer: the chosen folder on standard output and
// status 0, status 1 when the person cancelled, anything else a failure. `done` is called once,
// from the calling thread's main context, unless the request is closed first; closing ends the
// program (and with it the dialog). The program also ends when this process does.
std::unique_ptr<FolderRequest> request_folder_from_helper(const std::filesystem::path& helper,
                                                          const ChooserDialog& dialog,
                                                          std::function<void(ChooserResult)> done);

}  // namespace korvi_server
