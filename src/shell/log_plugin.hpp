// The logging facility as a plugin: activated while the application is built, in the
// application's per-user log folder.
#pragma once

#include <cstdint>
#include <string>

#include "shell/log_line.hpp"
#include "shell/plugin.hpp"

namespace shell {

class LogPlugin : public Plugin {
  public:
    struct Options {
        std::string file_stem;  // the file is <data folder>/<identifier>/logs/<file_stem>.log
        std::uint64_t cap = 5'000'000;
        log::Level level = log::Level::Info;
    };

    explicit LogPlugin(Options options) : options_(std::move(options)) {}
    std::string_view name() const override { return "log"; }
    Status initialize(App& app) override;

  private:
    Options options_;
};

}  // namespace shell
