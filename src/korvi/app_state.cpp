/*
 * Implements the window registry under one mutex. Several labels may share a port while one holds
 * the process; release hands it to a sharing entry and kills it only when none is left, whereas
 * discard always kills an owned process.
 */
#include "korvi/app_state.hpp"

#include "korvi/logging.hpp"

namespace korvi {

void AppState::set_paths(std::filesystem::path server, std::filesystem::path dist) {
    paths_ = Paths{std::move(server), std::move(dist)};
}

void AppState::record(std::string label, std::optional<shell::ChildProcess> process,
                      std::uint16_t port) {
    std::lock_guard guard(lock_);
    registry_.insert_or_assign(std::move(label), ServerEntry{std::move(process), port});
}

std::vector<std::uint16_t> AppState::ports_in_use() const {
    std::lock_guard guard(lock_);
    std::vector<std::uint16_t> ports;
    ports.reserve(registry_.size());
    for (const auto& [label, entry] : registry_) ports.push_back(entry.port);
    return ports;
}

std::optional<std::uint16_t> AppState::port_of(std::string_view label) const {
    std::lock_guard guard(lock_);
    auto found = registry_.find(std::string(label));
    if (found == registry_.end()) return std::nullopt;
    return found->second.port;
}

void AppState::release(const std::string& label) {
    std::lock_guard guard(lock_);
    // Extracting first keeps the released entry out of the heir search while the node still holds
    // its process.
    auto node = registry_.extract(label);
    if (node.empty() || !node.mapped().process) return;
    ServerEntry& released = node.mapped();
    for (auto& [heir_label, heir] : registry_) {
        // The first match in the map's unspecified order inherits; e.g. two windows on port 8000,
        // owner closed, leave the other owning the server.
        if (heir.port == released.port && !heir.process) {
            KORVI_LOG_INFO("Transferring server on port {} from window {}", released.port, label);
            heir.process = std::move(released.process);
            return;
        }
    }
    KORVI_LOG_INFO("Killing server on port {} for window {}", released.port, label);
    // Waiting reaps the process while the lock is held, so other registry calls block until it
    // exits.
    released.process->kill();
    released.process->wait();
}

void AppState::discard(const std::string& label) {
    std::lock_guard guard(lock_);
    auto node = registry_.extract(label);
    if (node.empty() || !node.mapped().process) return;
    ServerEntry& discarded = node.mapped();
    KORVI_LOG_INFO("Killing server on port {} for window {}", discarded.port, label);
    discarded.process->kill();
    discarded.process->wait();
}

}  // namespace korvi
