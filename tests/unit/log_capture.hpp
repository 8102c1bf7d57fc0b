// Routes the process-wide log into a file of the test's own for the lifetime of the object.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/log.hpp"

namespace testing_support {

class LogCapture {
  public:
    LogCapture() {
        char pattern[] = "/tmp/korvi-log-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        auto file = std::make_unique<shell::log::RotatingFile>(folder_ / "test.log", 1 << 20);
        (void)file->open();
        null_fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        shell::log::install_for_tests(
            std::make_shared<shell::log::Dispatcher>(std::move(file), null_fd_, null_fd_),
            shell::log::Level::Info);
    }
    ~LogCapture() {
        shell::log::install_for_tests(nullptr, shell::log::Level::Error);
        ::close(null_fd_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The messages written so far, without the date, target and level.
    std::vector<std::string> messages() const {
        std::vector<std::string> found;
        std::ifstream in(folder_ / "test.log");
        for (std::string line; std::getline(in, line);) {
            auto level_end = line.find("] ", line.find("][korvi_desktop]["));
            found.push_back(level_end == std::string::npos ? line : line.substr(level_end + 2));
        }
        return found;
    }

  private:
    std::filesystem::path folder_;
    int null_fd_ = -1;
};

}  // namespace testing_support
