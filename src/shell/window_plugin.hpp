// The window facility: queries about the shell's windows and monitors, and the two actions a page
// may take on its window (begin a move-drag, toggle maximizing). Commands that take a `label`
// act on that window, else on the calling one. Positions and sizes are physical pixels.
#pragma once

#include "shell/plugin.hpp"

namespace shell {

class WindowPlugin : public Plugin {
  public:
    std::string_view name() const override { return "window"; }
    Status initialize(App& app) override;
    // The drag-region script: a press on an element marked data-bridge-drag-region starts a
    // move-drag (single click) or toggles maximizing (double click).
    std::string page_script() const override;
    bool handle(Invocation& invocation) override;

  private:
    App* app_ = nullptr;
};

}  // namespace shell
