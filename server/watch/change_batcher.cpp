#include "watch/change_batcher.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace korvi_server {

namespace {

bool is_below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

void ChangeBatcher::opened(TimePoint now) {
    if (!first_) first_ = now;
    last_ = now;
}

void ChangeBatcher::touched(const std::string& path, TimePoint now) {
    opened(now);
    if (batch_.resync) return;
    batch_.touched.insert(path);
    limit_paths();
}

void ChangeBatcher::renamed(const std::string& from, const std::string& to, TimePoint now) {
    opened(now);
    if (batch_.resync) return;
    // The renames are applied before the touched paths are looked at, so a path touched before
    // its rename must be looked at under its new name (or its change would be lost).
    std::vector<std::string> moved;
    if (batch_.touched.erase(from) > 0) moved.push_back(to);
    // Everything below `from` sorts together, from "from/" on.
    for (auto it = batch_.touched.lower_bound(from + "/");
         it != batch_.touched.end() && is_below(*it, from);) {
        moved.push_back(to + it->substr(from.size()));
        it = batch_.touched.erase(it);
    }
    batch_.touched.insert(moved.begin(), moved.end());
    batch_.touched.insert(to);
    batch_.renames.push_back(Rename{from, to});
    limit_paths();
}

void ChangeBatcher::resync(const std::string& reason, TimePoint now) {
    opened(now);
    if (batch_.resync) return;
    batch_.resync = true;
    batch_.reason = reason;
    batch_.touched.clear();
    batch_.renames.clear();
}

void ChangeBatcher::limit_paths() {
    if (batch_.touched.size() + batch_.renames.size() <= timing_.max_paths) return;
    resync(fmt::format("more than {} changes at once", timing_.max_paths), last_);
}

std::optional<ChangeBatcher::TimePoint> ChangeBatcher::due() const {
    if (!first_) return std::nullopt;
    return std::min(last_ + timing_.quiet, *first_ + timing_.max_delay);
}

std::optional<ChangeBatch> ChangeBatcher::take(TimePoint now) {
    auto when = due();
    if (!when || now < *when) return std::nullopt;
    ChangeBatch batch = std::move(batch_);
    batch_ = ChangeBatch{};
    first_.reset();
    return batch;
}

}  // namespace korvi_server
