// Large answers of message-form calls, held until the page fetches them with the channel-fetch
// command. Each value is owned by the web view it was made for and is fetched at most once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "shell/invocation.hpp"

namespace shell {

class DataChannel {
  public:
    using Owner = const void*;

    std::uint64_t hold(Owner owner, InvokeBody value);
    // The value, removed from the channel; absent when unknown or held for another owner.
    std::optional<InvokeBody> take(Owner owner, std::uint64_t id);
    // Drops what an owner never fetched (its page was left or its web view is gone).
    void drop(Owner owner);
    std::size_t size() const { return held_.size(); }

  private:
    struct Held {
        Owner owner;
        InvokeBody value;
    };
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Held> held_;
};

}  // namespace shell
