// The webview facility: the web views of the shell's windows (one per window, with the window's
// label), their place and size inside the window in physical pixels, and the web inspector.
#pragma once

#include "shell/plugin.hpp"

namespace shell {

class WebviewPlugin : public Plugin {
  public:
    std::string_view name() const override { return "webview"; }
    Status initialize(App& app) override;
    bool handle(Invocation& invocation) override;

  private:
    App* app_ = nullptr;
};

}  // namespace shell
