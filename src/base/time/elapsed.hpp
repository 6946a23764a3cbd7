#pragma once

#include <chrono>
#include <cstdint>

namespace zarn::time {

// Whole milliseconds from `start` until now on the monotonic clock, as timing lines print them.
inline std::uint64_t elapsed_milliseconds(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace zarn::time
