/*
 * Keeps held answers in a map keyed by a running id, tagged with the owner that may take them back
 * once.
 */
#include "shell/data_channel.hpp"

namespace shell {

std::uint64_t DataChannel::hold(Owner owner, InvokeBody value) {
    // Ids start at 1 and only grow, so an id is not handed out twice in one channel.
    std::uint64_t id = next_++;
    held_.emplace(id, Held{owner, std::move(value)});
    return id;
}

std::optional<InvokeBody> DataChannel::take(Owner owner, std::uint64_t id) {
    auto found = held_.find(id);
    // A wrong owner is answered like an unknown id, and the value stays held for its real owner.
    if (found == held_.end() || found->second.owner != owner) return std::nullopt;
    InvokeBody value = std::move(found->second.value);
    held_.erase(found);
    return value;
}

void DataChannel::drop(Owner owner) {
    std::erase_if(held_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

}  // namespace shell
