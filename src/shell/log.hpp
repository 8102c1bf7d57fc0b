// The process-wide log: one dispatcher with a level threshold and two outputs, the size-capped
// file first and standard output second. Callable from any thread; lines never interleave.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/log_file.hpp"
#include "shell/log_line.hpp"
#include "shell/result.hpp"

namespace shell::log {

struct Settings {
    std::filesystem::path folder;
    std::string file_stem;  // the file is <folder>/<file_stem>.log
    std::uint64_t cap = 5'000'000;
    Level level = Level::Info;
};

// Formats once and writes the same line to the file, then to the second output.
class Dispatcher {
  public:
    Dispatcher(std::unique_ptr<RotatingFile> file, int second_fd, int error_fd);
    void write(Level level, std::string_view target, std::string_view message);

  private:
    void report_failure(std::string_view message, std::string_view line, std::string_view error);

    std::unique_ptr<RotatingFile> file_;
    int second_fd_;
    int error_fd_;
    std::mutex file_lock_;
    std::mutex second_lock_;
    std::mutex error_lock_;
};

// Creates the folder and opens the file, then lets records through. Records emitted before are
// dropped.
Status activate(const Settings& settings);

bool enabled(Level level);
void emit(Level level, std::string_view target, std::string_view message);

// A page's text as it goes into a record: every line break starts an indented continuation line
// and other control characters are written as \xNN, so that a page can neither make a line that
// reads as a record of its own nor send terminal controls to standard output.
inline constexpr std::string_view kPageContinuation = "\n    ";
std::string page_text(std::string_view text);

// A record sent by a page: target "webview", or "webview:<location>".
void emit_page_record(Level level, const std::optional<std::string>& location,
                      std::string_view message);

// Test seam: route records through a dispatcher of the caller's making.
void install_for_tests(std::shared_ptr<Dispatcher> dispatcher, Level level);

}  // namespace shell::log

// Tests the level before formatting the arguments.
#define SHELL_LOG(level, target, ...)                                      \
    do {                                                                   \
        if (::shell::log::enabled(level)) {                                \
            ::shell::log::emit(level, target, ::fmt::format(__VA_ARGS__)); \
        }                                                                  \
    } while (0)
