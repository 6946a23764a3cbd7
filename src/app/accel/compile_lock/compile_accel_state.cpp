#include "app/accel/compile_lock/compile_accel_state.hpp"

namespace zarn::app::accel {

std::shared_ptr<runtime::FairSharedMutex> board_compile_lock(CompileAccelState& state, std::string_view key) {
    // A damaged registry still holds usable handles: a lock that outlived a failed holder is used as is.
    auto locks = state.board_locks.lock();
    std::weak_ptr<runtime::FairSharedMutex>& entry = (*locks)[std::string(key)];
    if (auto live = entry.lock()) {
        return live;
    }
    auto created = std::make_shared<runtime::FairSharedMutex>();
    entry = created;
    return created;
}

std::size_t signal_active_warmups(CompileAccelState& state) {
    auto warmups = state.active_warmups.lock();
    for (auto& [key, warmup] : *warmups) {
        warmup.cancel.cancel();
    }
    return warmups->size();
}

void clear_all_warmup_state(CompileAccelState& state) {
    auto queue = state.warmup_queue.lock();
    queue->queued_boards.clear();
    queue->pending.clear();
}

}  // namespace zarn::app::accel
