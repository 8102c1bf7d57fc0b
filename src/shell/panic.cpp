/*
 * Keeps the process-wide panic hook in a shared_ptr under a mutex. For each panic or caught
 * exception it runs that hook, or the default report on standard error. panic reports and then
 * throws Panic, so report_caught skips a Panic and reports any other exception at the boundary.
 * exit_after_panic and the terminate handler end the process with status 101.
 */
#include "shell/panic.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace shell::panic {

namespace {

std::string thread_name() {
    // The kernel thread id equals the process id only on the process's initial thread, which is
    // reported as main.
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') return name;
    return "<unnamed>";
}

void default_hook(const Info& info) {
    std::string report =
        fmt::format("thread '{}' panicked at {}:{}:{}:\n{}\n", thread_name(), info.location.file,
                    info.location.line, info.location.column, info.message());
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

std::mutex hook_lock;
std::shared_ptr<const Hook> current_hook;  // null means the default hook

// Returns a copy of the pointer, so run_hook calls the hook without holding the lock. A hook that
// sets or takes the hook therefore cannot deadlock, and a replaced hook stays alive while it runs.
std::shared_ptr<const Hook> load_hook() {
    std::lock_guard guard(hook_lock);
    return current_hook;
}

void run_hook(const Info& info) {
    if (auto hook = load_hook()) {
        (*hook)(info);
    } else {
        default_hook(info);
    }
}

Location location_of(const std::source_location& where) {
    return Location{where.file_name(), where.line(), where.column()};
}

}  // namespace

Hook take_hook() {
    std::lock_guard guard(hook_lock);
    std::shared_ptr<const Hook> taken = std::move(current_hook);
    current_hook.reset();
    if (taken) return *taken;
    return default_hook;
}

void set_hook(Hook hook) {
    std::lock_guard guard(hook_lock);
    current_hook = std::make_shared<const Hook>(std::move(hook));
}

void panic(std::string message, std::source_location where) {
    Info info{std::move(message), location_of(where)};
    run_hook(info);
    throw Panic(std::move(info));
}

void report_caught(std::exception_ptr caught, const std::source_location& boundary) {
    try {
        std::rethrow_exception(caught);
    } catch (const Panic&) {
        // Reported where it was raised.
    } catch (const std::exception& error) {
        run_hook(Info{std::string(error.what()), location_of(boundary)});
    } catch (...) {
        run_hook(Info{std::nullopt, location_of(boundary)});
    }
}

void exit_after_panic() {
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips atexit handlers and static destructors, so the streams are flushed by hand
    // first.
    std::_Exit(101);
}

void install_terminate_handler() {
    std::set_terminate([] {
        if (auto caught = std::current_exception()) {
            report_caught(caught, std::source_location::current());
        } else {
            run_hook(Info{std::string("terminate called without an active exception"),
                          location_of(std::source_location::current())});
        }
        exit_after_panic();
    });
}

}  // namespace shell::panic
