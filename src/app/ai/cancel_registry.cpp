/*
 * Records cancel requests by run id and hands each to the first run that takes it. One mutex
 * guards the map, and taking an id erases it, so a cancel fires once.
 */
#include "app/ai/cancel_registry.hpp"

#include <algorithm>

#include "engine/processes/foreground_builds.hpp"

namespace zarn::app::ai {

namespace {

constexpr std::chrono::seconds k_request_lifetime{600};
constexpr std::size_t k_max_requests = 256;

}  // namespace

Result<std::string> AgentLlmCancelState::cancel_glm_stream(std::string_view run_id, Clock::time_point now) {
    auto requests = m_requests.lock();
    if (requests.damaged()) {
        return fail("Failed to lock Glm cancel state");
    }
    const std::string id = ZARN_TRY(engine::processes::validate_run_id(run_id));
    // Old entries go first, so a live request is evicted only when 256 remain. Repeating a known
    // id just renews its time and evicts nothing.
    std::erase_if(*requests, [&](const auto& entry) { return now - entry.second > k_request_lifetime; });
    if (!requests->contains(id) && requests->size() >= k_max_requests) {
        requests->erase(std::min_element(requests->begin(), requests->end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    (*requests)[id] = now;
    return fmt::format("cancel requested: {}", id);
}

Result<bool> AgentLlmCancelState::take(const std::string& run_id, std::string_view broken_text) {
    auto requests = m_requests.lock();
    if (requests.damaged()) {
        return fail("{}", broken_text);
    }
    return requests->erase(run_id) > 0;
}

// The result would be of no use to the caller, so a damaged lock simply leaves the entry.
void AgentLlmCancelState::forget(const std::string& run_id) {
    auto requests = m_requests.lock();
    if (!requests.damaged()) {
        requests->erase(run_id);
    }
}

std::size_t AgentLlmCancelState::size() {
    return m_requests.lock()->size();
}

// A failed lookup also answers true: a run that can no longer see its cancels stops, and `m_fired`
// tells the two cases apart.
bool CancelWatcher::operator()() {
    const Result<bool> taken = m_state->take(m_run_id, "Failed to read AI cancellation state");
    if (!taken) {
        m_fired = taken.error().message;
        return true;
    }
    if (*taken) {
        m_fired = std::string(k_request_cancelled);
    }
    return *taken;
}

}  // namespace zarn::app::ai
