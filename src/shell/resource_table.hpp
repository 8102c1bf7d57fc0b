// Objects the shell creates for a page (images) and hands out by resource id until the page
// closes them. Ids start at 1 and are never reused within a run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace shell {

class Resource {
  public:
    virtual ~Resource() = default;
};

class ResourceTable {
  public:
    std::uint32_t add(std::shared_ptr<Resource> resource);
    // The resource under the id if it is a T; none otherwise.
    template <class T>
    std::shared_ptr<T> get(std::uint32_t id) const {
        std::lock_guard guard(lock_);
        auto found = resources_.find(id);
        return found != resources_.end() ? std::dynamic_pointer_cast<T>(found->second) : nullptr;
    }
    // False for an id that names nothing.
    bool close(std::uint32_t id);
    std::size_t size() const;

  private:
    mutable std::mutex lock_;
    std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
    std::uint32_t next_ = 1;
};

}  // namespace shell
