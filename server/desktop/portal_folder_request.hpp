// Asking for a folder through the XDG desktop portal's FileChooser on the session bus: the
// desktop's own dialog, which also works from inside a sandbox.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/folder_request.hpp"

namespace korvi_server {

struct PortalAnswer {
    std::optional<ChooserResult> result;  // none: the portal cannot show a folder chooser...
    std::string absent;                   // ...for this reason, so something else may
};

// Connects to the bus at `bus_address`, asks the portal whether its FileChooser can choose
// folders (version 3 and up), and if so opens it (OpenFile with directory: true) and waits for
// the Response signal. `done` is called once, from the calling thread's main context, unless
// the request is closed first.
std::unique_ptr<FolderRequest> request_folder_from_portal(const std::string& bus_address,
                                                          const ChooserDialog& dialog,
                                                          std::chrono::milliseconds portal_timeout,
                                                          std::function<void(PortalAnswer)> done);

}  // namespace korvi_server
