// The state Korvi shares between its parts: where the server program and the front-end files are,
// and the registry that says which server each window talks to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/child_process.hpp"

namespace korvi {

// A window's server: the process when this entry owns it, and the port it serves on. An entry
// without a process shares the server of the entry with the same port that holds one.
struct ServerEntry {
    std::optional<shell::ChildProcess> process;
    std::uint16_t port = 0;
};

class AppState {
  public:
    using Registry = std::unordered_map<std::string, ServerEntry>;

    struct Paths {
        std::filesystem::path server;
        std::filesystem::path dist;
    };

    // Written once by the set-up step before anything reads them; read without the lock.
    void set_paths(std::filesystem::path server, std::filesystem::path dist);
    const Paths& paths() const { return paths_; }

    // Replaces any entry of the label; a replaced process keeps running, untracked.
    void record(std::string label, std::optional<shell::ChildProcess> process, std::uint16_t port);
    std::vector<std::uint16_t> ports_in_use() const;
    std::optional<std::uint16_t> port_of(std::string_view label) const;

    // Removes the label's entry. An owned server passes to a window sharing its port, or is killed
    // and reaped; both happen under the lock.
    void release(const std::string& label);

    // Removes the entry of a window that never came to be: its own server, if it launched one, is
    // killed and reaped; nothing is handed over.
    void discard(const std::string& label);

    // Runs f with the registry locked (the menu holds it while it asks which window has focus).
    template <class F>
    auto with_registry(F&& f) const {
        std::lock_guard guard(lock_);
        return f(static_cast<const Registry&>(registry_));
    }

  private:
    Paths paths_;
    mutable std::mutex lock_;
    Registry registry_;
};

}  // namespace korvi
