// The facilities every shell application has: window, app, event, path, webview, resources,
// image, menu and tray. AppBuilder::build adds them ahead of the application's own plugins.
#pragma once

#include <memory>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

std::vector<std::shared_ptr<Plugin>> core_plugins();

}  // namespace shell
