// Reports that could not be sent yet: one JSON file each in <data folder>/outbox/, named so that
// the oldest sorts first. Half-written files are hidden (".…") and never listed.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/outcome.hpp"

namespace korvi_server {

class ReportOutbox {
  public:
    explicit ReportOutbox(std::filesystem::path folder);

    // Keeps one report document; answers its file.
    Outcome<std::filesystem::path> keep(std::string_view document) const;

    // The kept reports, oldest first. A missing outbox holds none.
    Outcome<std::vector<std::filesystem::path>> waiting() const;

    // After the report service took it.
    Status remove(const std::filesystem::path& report) const;

    // A file that is not a report document (damaged on disk): renamed to <name>.broken, so it
    // is kept for a person to look at but no longer blocks the ones behind it.
    Status set_aside(const std::filesystem::path& report) const;

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

}  // namespace korvi_server
