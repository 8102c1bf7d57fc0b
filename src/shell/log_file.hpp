// The size-capped log file with keep-one rotation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::log {

// A file that already holds data is started afresh when the pending text would take it past the
// cap; a record that fills it to exactly the cap is still appended.
constexpr bool must_rotate(std::uint64_t current_size, std::uint64_t pending_size,
                           std::uint64_t cap) {
    return current_size != 0 && current_size + pending_size > cap;
}

// Not thread-safe: the dispatcher serialises writers.
class RotatingFile {
  public:
    RotatingFile(std::filesystem::path path, std::uint64_t cap);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Opens for appending; a file already at or over the cap is started afresh first.
    Status open();

    // Appends the line and a line feed. On failure the text stays pending and is written before
    // the next line.
    Status write_line(std::string_view line);

    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    Status open_for_append();
    Status rotate();

    std::filesystem::path path_;
    std::uint64_t cap_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::string pending_;
};

}  // namespace shell::log
