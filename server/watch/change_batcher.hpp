// Turns the watcher's raw observations into batches: coalesced until the folder has been quiet
// for a moment, yet never held back longer than a maximum delay, so that a steady trickle of
// changes still flows. A batch naming more paths than a limit becomes one resync instead.
// Pure logic: the caller passes the time with every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "watch/change_batch.hpp"

namespace korvi_server {

struct BatchTiming {
    std::chrono::milliseconds quiet{100};      // a batch goes this long after its last change...
    std::chrono::milliseconds max_delay{500};  // ...but at the latest this long after its first
    std::size_t max_paths = 256;               // more distinct paths than this: one resync
};

class ChangeBatcher {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit ChangeBatcher(BatchTiming timing = {}) : timing_(timing) {}

    // A file or folder was created, written, deleted or had its attributes changed.
    void touched(const std::string& path, TimePoint now);
    // `from` was renamed to `to`, both inside the notes folder.
    void renamed(const std::string& from, const std::string& to, TimePoint now);
    // Changes may have been missed (the kernel's queue overflowed, the folder went away...).
    void resync(const std::string& reason, TimePoint now);

    // When the open batch is due; none while nothing is pending.
    std::optional<TimePoint> due() const;
    // The open batch, once due; it is then emptied.
    std::optional<ChangeBatch> take(TimePoint now);

  private:
    void opened(TimePoint now);
    void limit_paths();

    BatchTiming timing_;
    ChangeBatch batch_;
    std::optional<TimePoint> first_;
    TimePoint last_{};
};

}  // namespace korvi_server
