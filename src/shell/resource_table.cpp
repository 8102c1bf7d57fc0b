/*
 * Maps increasing ids to shared resources under one mutex: add takes next_ and stores the
 * resource, and close erases it.
 */
#include "shell/resource_table.hpp"

namespace shell {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard guard(lock_);
    const std::uint32_t id = next_++;
    resources_.emplace(id, std::move(resource));
    return id;
}

bool ResourceTable::close(std::uint32_t id) {
    std::lock_guard guard(lock_);
    return resources_.erase(id) > 0;
}

std::size_t ResourceTable::size() const {
    std::lock_guard guard(lock_);
    return resources_.size();
}

}  // namespace shell
