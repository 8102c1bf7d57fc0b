// A facility whose commands this shell does not offer on GTK (page-made menus, tray icons): each
// known command is answered with an error that names it, never with a pretend success.
#pragma once

#include <set>
#include <string>

#include "shell/plugin.hpp"

namespace shell {

class UnsupportedPlugin : public Plugin {
  public:
    UnsupportedPlugin(std::string name, std::set<std::string, std::less<>> commands)
        : name_(std::move(name)), commands_(std::move(commands)) {}
    std::string_view name() const override { return name_; }
    bool handle(Invocation& invocation) override;

  private:
    std::string name_;
    std::set<std::string, std::less<>> commands_;
};

}  // namespace shell
