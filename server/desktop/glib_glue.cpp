/*
 * Bridges C++ closures to GLib callbacks by heap-allocating a std::function and passing it as user
 * data. For async calls, on_async_done takes ownership back and frees the closure after its one
 * call. For sources, run_once calls the function and removes the source, whose destroy notify
 * free_action deletes it.
 */
#include "desktop/glib_glue.hpp"

namespace korvi_server {

void on_async_done(GObject* source, GAsyncResult* result, gpointer closure) {
    std::unique_ptr<AsyncDone> done(static_cast<AsyncDone*>(closure));
    (*done)(source, result);
}

gpointer async_closure(AsyncDone done) {
    return new AsyncDone(std::move(done));
}

namespace {

gboolean run_once(gpointer closure) {
    (*static_cast<std::function<void()>*>(closure))();
    return G_SOURCE_REMOVE;
}

void free_action(gpointer closure) {
    delete static_cast<std::function<void()>*>(closure);
}

}  // namespace

TimerPtr run_after(std::chrono::milliseconds delay, std::function<void()> action) {
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(source, run_once, new std::function<void()>(std::move(action)),
                          free_action);
    g_source_attach(source, g_main_context_get_thread_default());
    // The handle keeps the source's reference, so destroying it before the delay stops the timer.
    return TimerPtr(source);
}

void run_soon(std::function<void()> action) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, run_once, new std::function<void()>(std::move(action)),
                          free_action);
    g_source_attach(source, g_main_context_get_thread_default());
    // After the unref the context is the source's only owner, so a run_soon action cannot be
    // cancelled.
    g_source_unref(source);
}

}  // namespace korvi_server
