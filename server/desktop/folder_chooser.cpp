/*
 * Keeps at most one folder dialog going and shares its answer among every caller that asked while
 * it was open. choose either creates a Run or adds a Waiter to the current one. A Run tries the
 * portal when a session bus is set; otherwise it falls back to the helper program when there is a
 * display. A Waiter may hold a GCancellable, and its cancellation reaches Run::leave through an
 * idle source on the chooser's main context; the last waiter to leave closes the dialog. Backend
 * and cancellation callbacks hold only weak references, so they do nothing once their Run is
 * destroyed.
 */
#include "desktop/folder_chooser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "desktop/glib_glue.hpp"
#include "desktop/helper_folder_request.hpp"
#include "desktop/portal_folder_request.hpp"

namespace korvi_server {

namespace {

// id tells waiters apart for leave; handler is the connection on cancellable and stays 0 when
// there is none, which makes disconnect a no-op.
struct Waiter {
    unsigned id = 0;
    FolderChooser::Done done;
    GObjectPtr<GCancellable> cancellable;
    gulong handler = 0;

    // Never from inside the cancellable's own "cancelled" handler: GLib would wait for itself.
    void disconnect() {
        if (cancellable && handler != 0) g_cancellable_disconnect(cancellable.get(), handler);
        handler = 0;
    }
};

}  // namespace

// One dialog and the callers waiting for its answer.
struct FolderChooser::Run : std::enable_shared_from_this<FolderChooser::Run> {
    ChooserSetup setup;
    GMainContext* context = nullptr;
    ChooserDialog dialog;
    std::vector<Waiter> waiters;
    unsigned next_id = 0;
    // The backend request; destroying it together with the Run closes it.
    std::unique_ptr<FolderRequest> request;
    std::string backend;
    // Set once, by finish or close; after that the Run answers nothing more and showing() is
    // false.
    bool over = false;

    // With no session bus the fallback is still deferred through run_soon, because without_portal
    // can call finish at once and done must not run before choose returns.
    void start() {
        if (setup.session_bus) {
            backend = "portal";
            request = request_folder_from_portal(*setup.session_bus, dialog, setup.portal_timeout,
                                                 [weak = weak_from_this()](PortalAnswer answer) {
                                                     auto self = weak.lock();
                                                     if (!self) return;
                                                     if (answer.result)
                                                         return self->finish(*answer.result);
                                                     // A portal answer without a result passes its reason
                                                     // on, so the unavailable message names why both
                                                     // backends failed.
                                                     self->without_portal(answer.absent);
                                                 });
        } else {
            run_soon([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->without_portal("there is no session bus");
            });
        }
    }

    void without_portal(const std::string& why) {
        if (!setup.display) {
            return finish(ChooserUnavailable{
                fmt::format("No folder chooser can be shown: {}, and there is no display.", why)});
        }
        backend = "helper";
        request = request_folder_from_helper(setup.helper, dialog,
                                             [weak = weak_from_this()](ChooserResult result) {
                                                 if (auto self = weak.lock()) self->finish(result);
                                             });
    }

    void finish(const ChooserResult& result) {
        // Only the first answer counts; a backend callback after close or after a previous answer
        // is dropped.
        if (over) return;
        over = true;
        // Waiters are moved out before any done runs, so a done that calls choose again sees over
        // set and starts a fresh Run instead of joining this one.
        auto answered = std::move(waiters);
        waiters.clear();
        for (auto& waiter : answered) waiter.disconnect();
        for (auto& waiter : answered) waiter.done(result);
    }

    // A caller went away: it is answered "cancelled"; the last one to go closes the dialog.
    void leave(unsigned id) {
        auto found = std::find_if(waiters.begin(), waiters.end(),
                                  [&](const Waiter& waiter) { return waiter.id == id; });
        if (found == waiters.end()) return;
        Waiter waiter = std::move(*found);
        waiters.erase(found);
        waiter.disconnect();
        // close() comes before done, so a done that calls choose finds this Run already over and
        // opens a new dialog.
        if (waiters.empty()) close();
        waiter.done(ChooserCancelled{});
    }

    void close() {
        if (over) return;
        over = true;
        // Closing the request means its callback never comes; in the destructor path the remaining
        // waiters are dropped unanswered.
        if (request) request->close();
        for (auto& waiter : waiters) waiter.disconnect();
        waiters.clear();
    }

    // run is weak, so a departure that arrives after the Run is gone does nothing; context is the
    // main context where leave must run.
    struct Departure {
        std::weak_ptr<Run> run;
        unsigned id;
        GMainContext* context;
    };

    // May run on any thread, inside g_cancellable_cancel(): hand the departure to the main
    // context, as an idle so that the handler has returned by then.
    static void cancelled(GCancellable*, gpointer data) {
        // data belongs to the signal connection and is freed when the handler is disconnected, so
        // it is copied into the idle source, which deletes its own copy through the destroy
        // notify.
        const auto* departure = static_cast<const Departure*>(data);
        GSource* source = g_idle_source_new();
        auto* copy = new Departure(*departure);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                const auto* departure = static_cast<const Departure*>(data);
                if (auto run = departure->run.lock()) run->leave(departure->id);
                return G_SOURCE_REMOVE;
            },
            copy, [](gpointer data) { delete static_cast<Departure*>(data); });
        g_source_attach(source, departure->context);
        g_source_unref(source);
    }
};

// The thread-default context is referenced here because departures are delivered to it; the
// destructor unrefs it.
FolderChooser::FolderChooser(ChooserSetup setup)
    : setup_(std::move(setup)), context_(g_main_context_ref_thread_default()) {}

FolderChooser::~FolderChooser() {
    if (run_) run_->close();
    g_main_context_unref(context_);
}

bool FolderChooser::showing() const {
    return run_ && !run_->over;
}

std::string FolderChooser::backend() const {
    return showing() ? run_->backend : std::string();
}

void FolderChooser::choose(const std::string& start_folder, GCancellable* cancellable, Done done) {
    // An already-cancelled caller is answered cancelled without opening or joining a dialog, and
    // still only after choose returns.
    if (cancellable != nullptr && g_cancellable_is_cancelled(cancellable)) {
        run_soon([done] { done(ChooserCancelled{}); });
        return;
    }
    // A Run that is over counts as gone; a caller joining an open Run does not change its
    // start_folder.
    bool fresh = !showing();
    if (fresh) {
        run_ = std::make_shared<Run>();
        run_->setup = setup_;
        run_->context = context_;
        run_->dialog.start_folder = start_folder;
    }
    Waiter waiter;
    waiter.id = run_->next_id++;
    waiter.done = std::move(done);
    if (cancellable != nullptr) {
        waiter.cancellable.reset(G_CANCELLABLE(g_object_ref(cancellable)));
        // The Departure holds run_ weakly; the destroy notify frees it when the handler is
        // disconnected.
        waiter.handler = g_cancellable_connect(
            cancellable, G_CALLBACK(Run::cancelled), new Run::Departure{run_, waiter.id, context_},
            [](gpointer data) { delete static_cast<Run::Departure*>(data); });
    }
    run_->waiters.push_back(std::move(waiter));
    // The waiter is added before start so that any answer from the backend finds it.
    if (fresh) run_->start();
}

}  // namespace korvi_server
