#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::runtime {

// Starts a detached thread named `name` (cut to the 15 bytes a thread name holds) with a stack of
// `stack_bytes` and runs `body` once on it. When the thread cannot start, `body` is released on the
// calling thread and the error is the operating system's reason.
Result<void> spawn_detached_thread(std::string_view name, std::size_t stack_bytes,
                                   std::move_only_function<void()> body);

}  // namespace zarn::runtime
