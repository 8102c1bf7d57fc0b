/*
 * Moves work onto the GTK main thread by queuing a heap-allocated copy of the function on the
 * default main context. The destroy notify deletes that copy once it has run.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include "shell/panic.hpp"

namespace shell {

void invoke_on_main(std::function<void()> f) {
    auto* job = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            panic::guard([&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

}  // namespace shell
