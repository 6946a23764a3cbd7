#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/runtime/poison_mutex.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::processes {

// The application's build-activity counters that background work (cache trimming, warm-ups) consults.
struct BuildActivity {
    // Live board compile guards of all boards: foreground compiles and uploads working on a board.
    std::atomic<std::uint64_t> board_compile_guard_count{0};
    // Live board compile guards per board key.
    runtime::PoisonMutex<std::map<std::string, std::uint64_t>> board_compile_guards;
    // Foreground builds waiting for or holding the build lock.
    std::atomic<std::uint64_t> pending_foreground_builds{0};
};

// The board key of a decoded board: its base vendor:architecture:board, or its text when its options
// are no key=value items with keys apart in any letter case.
std::string board_compile_key(const fqbn::BoardTarget& board);

// Held while a foreground compile or upload works on a board; dropping it releases it on every path.
class BoardCompileGuard {
public:
    BoardCompileGuard(BuildActivity& activity, std::string board_key);
    BoardCompileGuard(BoardCompileGuard&& other) noexcept
        : m_activity(std::exchange(other.m_activity, nullptr)), m_board_key(std::move(other.m_board_key)) {}
    BoardCompileGuard& operator=(BoardCompileGuard&&) = delete;
    ~BoardCompileGuard();

    const std::string& board_key() const { return m_board_key; }

private:
    BuildActivity* m_activity;
    std::string m_board_key;
};

// Counts a foreground activity on the board: the global count first, then the board's.
BoardCompileGuard acquire_board_compile_guard(BuildActivity& activity, const fqbn::BoardTarget& board);

// The reverse of acquiring: the board's count drops (the key goes at zero), then the global count,
// neither below zero. A damaged board map is left alone.
void release_board_compile_guard(BuildActivity& activity, std::string_view board_key);

// Live guards of one board.
std::uint64_t board_compile_guards_of(BuildActivity& activity, std::string_view board_key);

// Gives back one unit of the foreground build count, never below zero.
void release_foreground_build_count(BuildActivity& activity);

bool is_build_activity_active(const BuildActivity& activity);

}  // namespace zarn::engine::processes
