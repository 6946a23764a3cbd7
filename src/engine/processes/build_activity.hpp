#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace zarn::engine::processes {

// The application's build-activity counters that background work (cache trimming, warm-ups) consults.
struct BuildActivity {
    // Foreground compiles and uploads working on a board right now.
    std::atomic<std::uint64_t> board_compile_guard_count{0};
    // Foreground builds waiting for or holding the compile lock.
    std::atomic<std::uint64_t> pending_foreground_builds{0};
};

// Held while a foreground compile or upload works on a board.
class BoardCompileGuard {
public:
    explicit BoardCompileGuard(BuildActivity& activity);
    BoardCompileGuard(BoardCompileGuard&& other) noexcept
        : m_activity(std::exchange(other.m_activity, nullptr)) {}
    BoardCompileGuard& operator=(BoardCompileGuard&&) = delete;
    ~BoardCompileGuard();

private:
    BuildActivity* m_activity;
};

BoardCompileGuard acquire_board_compile_guard(BuildActivity& activity);

// Subtracts one from the board guard count, never going below zero.
void release_board_compile_guard(BuildActivity& activity);

bool is_build_activity_active(const BuildActivity& activity);

}  // namespace zarn::engine::processes
