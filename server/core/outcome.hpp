// The result of every fallible operation of the notes server: a value, or a Failure that says
// what kind of refusal it is (the HTTP layer maps it to a status), a stable code the front end can
// act on, and a message a person can read.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace korvi_server {

enum class Fault {
    BadRequest,   // 400: malformed input (a bad path, missing field, broken JSON)
    Forbidden,    // 403: a path that leaves the notes folder, a foreign origin, not writable
    NotFound,     // 404
    Conflict,     // 409: the name is taken, the folder is not empty
    Stale,        // 412: the version tag is not the current one
    TooLarge,     // 413
    Unsupported,  // 415: not JSON, not UTF-8 text
    Unavailable,  // 503: the notes folder is missing, unreadable or not a folder
    DiskFull,     // 507
    Failed,       // 500: any other I/O error
};

struct Failure {
    Fault fault = Fault::Failed;
    std::string code;     // stable, lowercase words joined by '-', e.g. "stale", "disk-full"
    std::string message;  // for a person: what happened and, where it helps, what to do
};

template <class T>
class [[nodiscard]] Outcome {
  public:
    Outcome(T value) : v_(std::move(value)) {}
    Outcome(Failure failure) : v_(std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Failure& failure() const { return std::get<1>(v_); }

  private:
    std::variant<T, Failure> v_;
};

struct Done {};
using Status = Outcome<Done>;
inline Status done() {
    return Done{};
}

inline Failure failure(Fault fault, std::string code, std::string message) {
    return Failure{fault, std::move(code), std::move(message)};
}

}  // namespace korvi_server
