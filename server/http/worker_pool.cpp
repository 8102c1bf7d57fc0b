/*
 * Runs jobs on a GLib thread pool and hands their continuations back to one main context through
 * idle sources. submit packs the work, its continuation, the context and a shared alive flag into
 * a heap-allocated Job. run_job runs the work on a worker thread, then posts the continuation.
 * post_to attaches a one-shot idle source whose callback runs only while the flag is still true.
 * Each Posted holds its own reference to the flag, so the flag outlives the pool and late
 * callbacks can read it.
 */
#include "http/worker_pool.hpp"

#include <atomic>

namespace korvi_server {

namespace {

struct Job {
    std::function<void()> work;
    std::function<void()> then;
    GMainContext* main;
    std::shared_ptr<bool> alive;  // read on the main loop only
};

struct Posted {
    std::function<void()> run;
    std::shared_ptr<bool> alive;
};

void post_to(GMainContext* main, std::shared_ptr<bool> alive, std::function<void()> run) {
    GSource* source = g_idle_source_new();
    // Idle sources default to a lower priority, G_PRIORITY_DEFAULT_IDLE. Raising them to
    // G_PRIORITY_DEFAULT keeps continuations from waiting behind every other event.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            if (*posted->alive) posted->run();
            // Removing the source makes each callback run once. The destroy notify then deletes
            // the Posted.
            return G_SOURCE_REMOVE;
        },
        new Posted{std::move(run), std::move(alive)},
        [](gpointer data) { delete static_cast<Posted*>(data); });
    g_source_attach(source, main);
    g_source_unref(source);
}

void run_job(gpointer data, gpointer) {
    auto* job = static_cast<Job*>(data);
    job->work();
    post_to(job->main, job->alive, std::move(job->then));
    // The Job is freed here once it has run. Jobs that never ran are freed by the pool's free
    // function passed at construction.
    delete job;
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads, GMainContext* main)
    : main_(main), alive_(std::make_shared<bool>(true)) {
    // threads caps how many jobs run at once. FALSE makes the pool non-exclusive, so its threads
    // are shared with GLib's other non-exclusive pools.
    pool_ = g_thread_pool_new_full(
        run_job, nullptr, [](gpointer data) { delete static_cast<Job*>(data); },
        static_cast<gint>(threads), FALSE, nullptr);
}

WorkerPool::~WorkerPool() {
    *alive_ = false;
    // The flag is cleared before the wait, so continuations posted by jobs that finish during the
    // wait are dropped as well.
    g_thread_pool_free(pool_, TRUE, TRUE);
}

void WorkerPool::submit(std::function<void()> work, std::function<void()> then) {
    g_thread_pool_push(pool_, new Job{std::move(work), std::move(then), main_, alive_}, nullptr);
}

void WorkerPool::post(std::function<void()> on_main) {
    post_to(main_, alive_, std::move(on_main));
}

}  // namespace korvi_server
