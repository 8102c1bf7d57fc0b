#include "shell/log_plugin.hpp"

#include "shell/app.hpp"
#include "shell/log.hpp"
#include "shell/paths.hpp"

namespace shell {

Status LogPlugin::initialize(App& app) {
    auto data = paths::app_data_folder(app.config().identity.identifier);
    if (!data) return Error{data.error()};
    return log::activate(
        log::Settings{*data / "logs", options_.file_stem, options_.cap, options_.level});
}

}  // namespace shell
