#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/runtime/watch.hpp"

namespace zarn::engine::processes {

struct ActiveUploadSession {
    runtime::WatchSender<bool> cancel;
    std::uint64_t sequence;
};

struct UploadSlot {
    std::optional<ActiveUploadSession> active;
    bool shutting_down = false;
};

// The single upload session of uploads that run outside a foreground build (a stored firmware restore).
struct UploadState {
    runtime::PoisonMutex<UploadSlot> slot;
    std::atomic<std::uint64_t> next_sequence{1};
};

// Held by the upload; `cancel` turns true when the upload is asked to stop. Its end frees the slot.
class UploadSessionGuard {
public:
    UploadSessionGuard(runtime::WatchReceiver<bool> cancel, std::shared_ptr<UploadState> state,
                       std::uint64_t sequence)
        : cancel(std::move(cancel)), m_state(std::move(state)), m_sequence(sequence) {}
    UploadSessionGuard(UploadSessionGuard&& other) noexcept = default;
    UploadSessionGuard& operator=(UploadSessionGuard&&) = delete;
    ~UploadSessionGuard();

    std::uint64_t sequence() const { return m_sequence; }

    runtime::WatchReceiver<bool> cancel;

private:
    std::shared_ptr<UploadState> m_state;
    std::uint64_t m_sequence;
};

Result<UploadSessionGuard> begin_upload_session(const std::shared_ptr<UploadState>& state);

// Asks the active session, if any, to stop.
void cancel_active_upload_session(UploadState& state);

// Closes the slot for good, asks the active session to stop and waits until it ended: false when
// `timeout` passed first.
bool drain_upload_sessions_for_shutdown(UploadState& state, std::chrono::milliseconds timeout);

}  // namespace zarn::engine::processes
