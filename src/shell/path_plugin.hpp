// The path facility: POSIX path text operations and the application's base folders (numbering
// and names in shell/base_directory.hpp).
#pragma once

#include "shell/base_directory.hpp"
#include "shell/plugin.hpp"

namespace shell {

class PathPlugin : public Plugin {
  public:
    std::string_view name() const override { return "path"; }
    Status initialize(App& app) override;
    bool handle(Invocation& invocation) override;

    // Where the folders come from on this system: GLib's XDG rules and the shell's own paths.
    static FolderSources system_sources(const App& app);

  private:
    App* app_ = nullptr;
};

}  // namespace shell
