// A facility of the shell: initialised while the application is built, it may answer the page
// commands "plugin:<name>|<command>" and place a script in every page.
#pragma once

#include <string>
#include <string_view>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

class App;

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    virtual Status initialize(App&) { return success(); }
    // Placed in every top-level page before the page's own scripts.
    virtual std::string page_script() const { return {}; }
    // Answers the command (the part after "|") and returns true, or returns false if unknown.
    virtual bool handle(Invocation&) { return false; }
};

}  // namespace shell
