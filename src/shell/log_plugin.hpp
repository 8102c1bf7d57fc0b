// The logging facility as a plugin: activated while the application is built, in the
// application's per-user log folder. Its one command, `log`, writes a record sent by a page.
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
    // `log`: {level: 1 (trace) to 5 (error), message, location?, file?, line?, keyValues?}.
    bool handle(Invocation& invocation) override;

  private:
    Options options_;
};

}  // namespace shell
