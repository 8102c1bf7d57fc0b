// Runs a function on a named thread with a stack of the given size and waits for it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace shell {

struct LargeStackOutcome {
    std::optional<std::string> start_error;  // the thread could not be started
    std::optional<std::string> failure;      // the function panicked or threw, with its text
};

LargeStackOutcome run_on_large_stack(const std::string& name, std::size_t stack_size,
                                     const std::function<void()>& work);

}  // namespace shell
