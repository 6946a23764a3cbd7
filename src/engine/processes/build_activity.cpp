/*
 * Counts foreground work on boards in two places: an atomic total that is_build_activity_active
 * reads without a lock, and a mutex-guarded map of counts per board key. A guard raises both when
 * built and gives both back when destroyed; one that was moved from gives back nothing. Guards
 * keep a plain pointer to the activity object, so it must outlive them.
 */
#include "engine/processes/build_activity.hpp"

#include <limits>

#include "engine/fqbn/target_forms.hpp"

namespace zarn::engine::processes {
namespace {

void decrement_to_zero(std::atomic<std::uint64_t>& counter) {
    std::uint64_t current = counter.load();
    // A failed exchange reloads current, so the retry works from the fresh value and stops at
    // zero; a plain decrement could wrap to the maximum.
    while (current != 0 && !counter.compare_exchange_weak(current, current - 1)) {
    }
}

}  // namespace

std::string board_compile_key(const fqbn::BoardTarget& board) {
    return fqbn::normalized_text(board) ? board.base() : board.text();
}

BoardCompileGuard::BoardCompileGuard(BuildActivity& activity, std::string board_key)
    : m_activity(&activity), m_board_key(std::move(board_key)) {
    // Counted before the damage check, so the work shows in the total even when the map cannot be
    // used; a release lowers the total in that case too.
    activity.board_compile_guard_count.fetch_add(1);
    auto guards = activity.board_compile_guards.lock();
    if (guards.damaged()) {
        return;
    }
    std::uint64_t& count = (*guards)[m_board_key];
    if (count != std::numeric_limits<std::uint64_t>::max()) {
        ++count;
    }
}

BoardCompileGuard::~BoardCompileGuard() {
    if (m_activity != nullptr) {
        release_board_compile_guard(*m_activity, m_board_key);
    }
}

BoardCompileGuard acquire_board_compile_guard(BuildActivity& activity, const fqbn::BoardTarget& board) {
    return BoardCompileGuard(activity, board_compile_key(board));
}

void release_board_compile_guard(BuildActivity& activity, std::string_view board_key) {
    {
        auto guards = activity.board_compile_guards.lock();
        if (!guards.damaged()) {
            if (const auto found = guards->find(std::string(board_key)); found != guards->end()) {
                // Two guards on one key go from 2 to 1, and the next release erases the entry.
                if (found->second <= 1) {
                    guards->erase(found);
                } else {
                    --found->second;
                }
            }
        }
    }
    decrement_to_zero(activity.board_compile_guard_count);
}

void release_foreground_build_count(BuildActivity& activity) {
    decrement_to_zero(activity.pending_foreground_builds);
}

std::uint64_t board_compile_guards_of(BuildActivity& activity, std::string_view board_key) {
    auto guards = activity.board_compile_guards.lock();
    const auto found = guards->find(std::string(board_key));
    return found == guards->end() ? 0 : found->second;
}

bool is_build_activity_active(const BuildActivity& activity) {
    return activity.pending_foreground_builds.load() != 0 || activity.board_compile_guard_count.load() != 0;
}

}  // namespace zarn::engine::processes
