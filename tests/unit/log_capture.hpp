// Routes log records into a scratch file for the length of a test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "shell/log.hpp"
#include "test_support.hpp"

namespace korvi::testing {

class LogCapture {
  public:
    LogCapture() {
        auto file =
            std::make_unique<shell::log::RotatingFile>(dir_.path() / "korvi.log", 5'000'000);
        (void)file->open();
        null_ = ::open("/dev/null", O_WRONLY);
        shell::log::install_for_tests(
            std::make_shared<shell::log::Dispatcher>(std::move(file), null_, null_),
            shell::log::Level::Info);
    }
    ~LogCapture() {
        shell::log::install_for_tests(nullptr, static_cast<shell::log::Level>(0));
        ::close(null_);
    }
    std::string text() const { return slurp(dir_.path() / "korvi.log"); }
    // The messages so far, each without its date, time, target and level.
    std::vector<std::string> messages() const {
        std::vector<std::string> found;
        std::istringstream lines(text());
        for (std::string line; std::getline(lines, line);) {
            auto level_end = line.find("] ", line.find("][korvi_desktop]["));
            found.push_back(level_end == std::string::npos ? line : line.substr(level_end + 2));
        }
        return found;
    }

  private:
    ScratchDir dir_;
    int null_ = -1;
};

}  // namespace korvi::testing
