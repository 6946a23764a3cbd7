#include "engine/processes/build_activity.hpp"

namespace zarn::engine::processes {

BoardCompileGuard::BoardCompileGuard(BuildActivity& activity) : m_activity(&activity) {
    activity.board_compile_guard_count.fetch_add(1);
}

BoardCompileGuard::~BoardCompileGuard() {
    if (m_activity != nullptr) {
        release_board_compile_guard(*m_activity);
    }
}

BoardCompileGuard acquire_board_compile_guard(BuildActivity& activity) {
    return BoardCompileGuard(activity);
}

void release_board_compile_guard(BuildActivity& activity) {
    std::uint64_t current = activity.board_compile_guard_count.load();
    while (current != 0 && !activity.board_compile_guard_count.compare_exchange_weak(current, current - 1)) {
    }
}

bool is_build_activity_active(const BuildActivity& activity) {
    return activity.pending_foreground_builds.load() != 0 || activity.board_compile_guard_count.load() != 0;
}

}  // namespace zarn::engine::processes
