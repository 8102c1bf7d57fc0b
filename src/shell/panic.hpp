// Fatal errors ("panics"): reported once through a process-wide hook on the panicking thread, then
// unwound to the nearest boundary. A boundary on the main thread or in an event handler ends the
// process with status 101; a task boundary ends only that task.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace shell::panic {

struct Location {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

struct Info {
    std::optional<std::string> payload;  // absent when the panic value is not text
    Location location;

    std::string_view message() const {
        return payload ? std::string_view(*payload) : "Unknown panic";
    }
};

using Hook = std::function<void(const Info&)>;

// The hook in place now, leaving the default hook (thread, location and message on standard
// error) installed in its stead.
Hook take_hook();
void set_hook(Hook hook);

// Thrown by panic() once the hook has run, so that boundaries do not report it twice.
class Panic : public std::exception {
  public:
    explicit Panic(Info info) : info_(std::move(info)) {}
    const char* what() const noexcept override {
        return info_.payload ? info_.payload->c_str() : "Unknown panic";
    }
    const Info& info() const { return info_; }

  private:
    Info info_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// Reports an exception caught at a boundary: a Panic was reported where it was raised; any other
// exception is reported now, at the boundary's location, with its text or "Unknown panic".
void report_caught(std::exception_ptr caught, const std::source_location& boundary);

[[noreturn]] void exit_after_panic();

// Runs f; a panic or exception escaping it ends the process with status 101. For code called from
// the GTK main loop, where an exception must not unwind into C frames.
template <class F>
void guard(F&& f, std::source_location where = std::source_location::current()) noexcept {
    try {
        f();
    } catch (...) {
        report_caught(std::current_exception(), where);
        exit_after_panic();
    }
}

// Uncaught exceptions anywhere take the same road as a panic.
void install_terminate_handler();

}  // namespace shell::panic
