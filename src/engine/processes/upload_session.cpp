/*
 * Lets one upload at a time occupy the slot of a shared `UploadState`. Beginning a session fills
 * the slot, and destroying the returned guard empties it. Cancelling only signals the upload, so
 * the drain has to poll until the guard is gone.
 */
#include "engine/processes/upload_session.hpp"

#include <thread>

#include "engine/processes/shutdown_texts.hpp"

namespace zarn::engine::processes {

UploadSessionGuard::~UploadSessionGuard() {
    // A guard that was moved from holds a null state and must not touch the slot.
    if (!m_state) {
        return;
    }
    auto slot = m_state->slot.lock();
    // A guard of an earlier session never ends a later one.
    if (!slot.damaged() && slot->active && slot->active->sequence == m_sequence) {
        slot->active.reset();
    }
}

Result<UploadSessionGuard> begin_upload_session(const std::shared_ptr<UploadState>& state) {
    runtime::WatchSender<bool> cancel(false);
    auto slot = state->slot.lock();
    if (slot.damaged()) {
        return fail("poisoned lock: another task failed inside");
    }
    if (slot->shutting_down) {
        return fail(std::string(k_shutdown_in_progress));
    }
    if (slot->active) {
        return fail("Another upload session is already active");
    }
    // Taken after the refusals, so a refused begin uses up no number.
    const std::uint64_t sequence = state->next_sequence.fetch_add(1);
    // Subscribes before the sender is moved into the slot.
    runtime::WatchReceiver<bool> watcher = cancel.subscribe();
    slot->active.emplace(ActiveUploadSession{std::move(cancel), sequence});
    return UploadSessionGuard(std::move(watcher), state, sequence);
}

void cancel_active_upload_session(UploadState& state) {
    auto slot = state.slot.lock();
    if (!slot.damaged() && slot->active) {
        slot->active->cancel.send(true);
    }
}

bool drain_upload_sessions_for_shutdown(UploadState& state, std::chrono::milliseconds timeout) {
    {
        // This scope must end before the polling, since the guard's destructor needs the same
        // lock.
        auto slot = state.slot.lock();
        slot->shutting_down = true;
        if (!slot.damaged() && slot->active) {
            slot->active->cancel.send(true);
        }
    }
    const auto started = std::chrono::steady_clock::now();
    while (true) {
        {
            auto slot = state.slot.lock();
            if (!slot.damaged() && !slot->active) {
                return true;
            }
        }
        cancel_active_upload_session(state);
        // Tested after the slot, so a zero timeout still succeeds on an empty one.
        if (std::chrono::steady_clock::now() - started >= timeout) {
            return false;
        }
        std::this_thread::sleep_for(k_drain_poll_interval);
    }
}

}  // namespace zarn::engine::processes
