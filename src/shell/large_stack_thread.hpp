// Runs a function on a named thread with a stack of the given size and waits for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "shell/result.hpp"

namespace shell {

// An error when the thread cannot be started; a panic or exception inside the function is
// returned as an error with its text.
Status run_on_large_stack(const std::string& name, std::size_t stack_size,
                          const std::function<void()>& work);

}  // namespace shell
