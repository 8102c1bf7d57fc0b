// Owning handles for GLib values and C++ closures for GIO's asynchronous calls and timers. One
// way, used by every part of this folder.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>

namespace korvi_server {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error != nullptr) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value != nullptr) g_variant_unref(value);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// A GIO completion as a closure: pass on_async_done and async_closure(...) as the call's callback
// and user data. GIO calls back exactly once (also when cancelled), and the closure is freed then.
using AsyncDone = std::function<void(GObject* source, GAsyncResult* result)>;
void on_async_done(GObject* source, GAsyncResult* result, gpointer closure);
gpointer async_closure(AsyncDone done);

// A closure run once on the calling thread's main context after `delay`; destroying the handle
// before then means it never runs.
struct GSourceDestroy {
    void operator()(GSource* source) const {
        if (source != nullptr) {
            g_source_destroy(source);
            g_source_unref(source);
        }
    }
};
using TimerPtr = std::unique_ptr<GSource, GSourceDestroy>;
TimerPtr run_after(std::chrono::milliseconds delay, std::function<void()> action);

// A closure run once on the calling thread's main context, as soon as it gets there: for answers
// that are known at once but must not come before the call that asked for them returns.
void run_soon(std::function<void()> action);

}  // namespace korvi_server
