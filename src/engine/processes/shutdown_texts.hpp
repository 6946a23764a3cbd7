#pragma once

#include <chrono>
#include <string_view>

namespace zarn::engine::processes {

// The refusal of every registry once shutdown began.
inline constexpr std::string_view k_shutdown_in_progress = "Application shutdown is already in progress";

// How often the shutdown drains look again.
inline constexpr std::chrono::milliseconds k_drain_poll_interval{25};

}  // namespace zarn::engine::processes
