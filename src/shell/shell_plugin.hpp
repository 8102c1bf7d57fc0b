// The shell facility: opens mailto:, tel: and web addresses with the desktop's default handler,
// and starts, feeds and stops the programs its command scope allows.
//
// `open` {path, with?}: opened through GIO after the built-in check (shell/open_target.hpp);
//   `with` (a named program) is refused: targets open with the default handler only.
// `spawn` {program, args?, options?: {cwd?, encoding?}, onEvent?}: starts the program the scope
//   allows (shell/spawn_scope.hpp) with pipes for its standard streams and answers its pid.
//   Environment overrides are refused: they could make the allowed program run other code
//   (LD_PRELOAD). When `onEvent` holds a callback id from the bridge's transformCallback, the
//   calling window's page gets runCallback(onEvent, message) for each message:
//     {"event": "Stdout", "payload": <line>}, {"event": "Stderr", "payload": <line>},
//     {"event": "Error", "payload": <text>}, then last
//     {"event": "Terminated", "payload": {"code": <exit code or null>, "signal": <number or
//     null>}} once the program has ended and both its streams are closed.
//   Lines are text without their line end; bytes that are not UTF-8 are replaced.
// `stdin_write` {pid, buffer: text or list of bytes}: answers once the bytes are written.
// `kill` {pid}: SIGKILL. Both act only on running programs that this facility started.
//
// Started programs get SIGKILL when the shell ends, and when this facility is destroyed.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <vector>

#include "shell/plugin.hpp"

namespace shell {

class ShellPlugin : public Plugin, public std::enable_shared_from_this<ShellPlugin> {
  public:
    ~ShellPlugin() override;
    std::string_view name() const override { return "shell"; }
    // Reads the facility's settings (the open switch) from the application's configuration.
    Status initialize(App& app) override;
    // The external-links script: a click on a link with target "_blank" to an http(s), mailto or
    // tel address opens it with the default handler.
    std::string page_script() const override;
    bool handle(Invocation& invocation) override;

    std::vector<pid_t> running() const;

    struct Child;

  private:
    void open(Invocation& invocation);
    void spawn(Invocation& invocation);
    void kill(Invocation& invocation);
    void stdin_write(Invocation& invocation);

    App* app_ = nullptr;
    bool open_enabled_ = false;
    std::map<pid_t, std::shared_ptr<Child>> children_;
};

}  // namespace shell
