// The resources facility: `close` {rid} releases an object the shell made for a page.
#pragma once

#include <memory>

#include "shell/plugin.hpp"
#include "shell/resource_table.hpp"

namespace shell {

class ResourcesPlugin : public Plugin {
  public:
    explicit ResourcesPlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "resources"; }
    bool handle(Invocation& invocation) override;

  private:
    std::shared_ptr<ResourceTable> table_;
};

}  // namespace shell
