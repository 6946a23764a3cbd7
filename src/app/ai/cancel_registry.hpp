#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"

namespace zarn::app::ai {

inline constexpr std::string_view k_request_cancelled = "AI request cancelled";

// The cancel requests of streamed AI chats by run id, each with the moment it was made. A chat looks
// for its own run id while it waits on the network and when a piece of its answer arrives; the
// registry holds at most 256 requests, none older than 600 s after a cancel.
class AgentLlmCancelState {
public:
    using Clock = std::chrono::steady_clock;

    // Records a cancel request; answers "cancel requested: <run id>".
    Result<std::string> cancel_glm_stream(std::string_view run_id, Clock::time_point now = Clock::now());

    // Takes the run id out; whether it was there. A broken lock gives `broken_text`.
    Result<bool> take(const std::string& run_id, std::string_view broken_text);

    // Takes the run id out where a broken lock is to be skipped silently.
    void forget(const std::string& run_id);

    std::size_t size();

private:
    runtime::PoisonMutex<std::map<std::string, Clock::time_point>> m_requests;
};

// One watcher of a run: true (after removing the entry) once a cancel for the run id is there.
// Polled by the HTTP wait at most every 100 ms, and first at once.
class CancelWatcher {
public:
    CancelWatcher(AgentLlmCancelState& state, std::string run_id)
        : m_state(&state), m_run_id(std::move(run_id)) {}

    bool operator()();
    // "AI request cancelled" or "Failed to read AI cancellation state" once the watcher fired.
    const std::string& fired_text() const { return m_fired; }

private:
    AgentLlmCancelState* m_state;
    std::string m_run_id;
    std::string m_fired;
};

}  // namespace zarn::app::ai
