// The one-time set-up step: fixes where the server program and the front-end files are, starts the
// first window's server and the probe that moves its page there.
#pragma once

namespace shell {
class App;
}

namespace korvi {

void setup_first_window(shell::App& app);

}  // namespace korvi
