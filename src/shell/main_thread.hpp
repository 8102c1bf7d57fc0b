// Hand-off to the GTK main loop: the only road by which work on other threads touches GTK.
#pragma once

#include <functional>

namespace shell {

// Queues f on the default main context; it runs on the main thread, guarded like an event handler.
void invoke_on_main(std::function<void()> f);

// Whether the caller runs on the thread that owns the default main context.
bool on_main_thread();

}  // namespace shell
