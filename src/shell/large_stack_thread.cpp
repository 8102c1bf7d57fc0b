/*
 * Runs a piece of work on a new thread with a chosen stack size and blocks until it ends. The
 * caller gets back an OS error text if the thread could not be made, or the text of an exception
 * that escaped the work.
 */
#include "shell/large_stack_thread.hpp"

#include <pthread.h>

#include <exception>

#include "shell/os_error.hpp"
#include "shell/panic.hpp"

namespace shell {

namespace {

struct Job {
    const std::string* name;
    const std::function<void()>* work;
    std::string failure;
    bool failed = false;
};

void* run_job(void* data) {
    auto* job = static_cast<Job*>(data);
    // The name is cut to 15 characters, because thread names are limited to 16 bytes including the
    // terminator.
    pthread_setname_np(pthread_self(), job->name->substr(0, 15).c_str());
    try {
        (*job->work)();
    } catch (const std::exception& error) {
        job->failed = true;
        job->failure = error.what();
    } catch (...) {
        job->failed = true;
        // An exception that is not a std::exception has no text, so a fixed message stands in for
        // it.
        job->failure = "Unknown panic";
    }
    return nullptr;
}

}  // namespace

LargeStackOutcome run_on_large_stack(const std::string& name, std::size_t stack_size,
                                     const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    // The job points at the caller's name and work. They stay valid because the caller joins the
    // thread before returning.
    Job job{&name, &work, {}, false};
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attributes, run_job, &job);
    pthread_attr_destroy(&attributes);
    // A failure from either setting the stack size or creating the thread is returned as the OS
    // error text, and no thread was started.
    if (error != 0) return {os_error_text(error), std::nullopt};
    pthread_join(thread, nullptr);
    if (job.failed) return {std::nullopt, job.failure};
    return {};
}

}  // namespace shell
