/*
 * Tracks foreground builds from registration to end in one mutex-guarded registry that the state
 * shares with its registrations. Registering puts a normalised run id into the active map;
 * destroying the registration moves the id to the remembered map and then signals completion.
 * Finding a build hands out copies of its cancel handle and completion receiver, so callers can
 * wait without holding the lock. The shutdown drain sets a flag that stops new registrations, then
 * cancels the active builds and waits for them against one deadline.
 */
#include "engine/processes/foreground_builds.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/processes/shutdown_texts.hpp"

namespace zarn::engine::processes {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t k_max_run_id_bytes = 256;
// Covers the C0 controls, DEL and the C1 controls; a space, 0x20, is just outside.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

ForegroundBuildRegistration::ForegroundBuildRegistration(
    std::string run_id, SharedForegroundRegistry registry, runtime::WatchSender<bool> completion,
    std::uint64_t id, engine::build_services::SharedBuildCancelHandle cancel, MonotonicClock clock)
    : m_run_id(std::move(run_id)),
      m_registry(std::move(registry)),
      m_completion(std::move(completion)),
      m_id(id),
      m_cancel(std::move(cancel)),
      m_clock(std::move(clock)) {}

ForegroundBuildRegistration::~ForegroundBuildRegistration() {
    // Moving a registration empties its registry pointer, so the moved-from object neither erases
    // the entry nor signals the end.
    if (!m_registry) {
        return;
    }
    {
        // This lock is released before completion is sent, so a woken waiter can take the registry
        // at once and, unless it is damaged, finds the build gone.
        auto registry = m_registry->lock();
        if (!registry.damaged()) {
            const auto found = registry->active.find(m_run_id);
            // A later build may reuse the run id; only this registration's own entry goes.
            if (found != registry->active.end() && found->second.id == m_id) {
                registry->active.erase(found);
                // Taken from the clock that registration also prunes by, so that the ages compare.
                const Clock::time_point now = m_clock();
                registry->recently_completed.insert_or_assign(m_run_id, now);
                prune_recently_completed_builds(registry->recently_completed, now);
            }
        }
    }
    // Always, so no waiter hangs on a damaged registry.
    m_completion.send(true);
}

Result<ForegroundBuildRegistration> register_foreground_build(ForegroundBuildState& state,
                                                              std::string_view run_id) {
    if (state.shutting_down.load()) {
        return fail(std::string(k_shutdown_in_progress));
    }
    std::string normalized = ZARN_TRY(normalize_build_run_id(run_id));
    // Read before the lock, so a build ending meanwhile may leave a slightly later instant; its
    // age is then negative and the id stays remembered.
    const Clock::time_point now = state.now();
    auto registry = state.registry->lock();
    if (registry.damaged()) {
        return fail("Failed to lock foreground build registry");
    }
    // Checked again under the lock because the drain sets the flag before it locks. A registration
    // is therefore either in the map when the drain copies it, or sees the flag here; the first
    // check alone would let one slip in between.
    if (state.shutting_down.load()) {
        return fail(std::string(k_shutdown_in_progress));
    }
    // Pruning comes before the lookup, so an id whose memory has just run out is accepted in this
    // same call.
    prune_recently_completed_builds(registry->recently_completed, now);
    if (registry->active.contains(normalized) || registry->recently_completed.contains(normalized)) {
        return fail("Build runId is already active or was recently completed");
    }
    const std::uint64_t id = state.next_id.fetch_add(1);
    auto cancel = engine::build_services::new_build_cancel_handle();
    runtime::WatchSender<bool> completion(false);
    // The entry keeps a receiver while the sender goes to the registration, so the end of that
    // object is what finders and the drain observe.
    registry->active.emplace(normalized, ActiveForegroundBuild{cancel, completion.subscribe(), id});
    return ForegroundBuildRegistration(std::move(normalized), state.registry, std::move(completion), id,
                                       std::move(cancel), state.now);
}

Result<std::optional<FoundForegroundBuild>> find_foreground_build(ForegroundBuildState& state,
                                                                  std::string_view run_id) {
    // A malformed id is an error, while a well-formed id without an active build gives an empty
    // optional.
    const std::string normalized = ZARN_TRY(normalize_build_run_id(run_id));
    auto registry = state.registry->lock();
    if (registry.damaged()) {
        return fail("Failed to lock foreground build registry");
    }
    const auto found = registry->active.find(normalized);
    if (found == registry->active.end()) {
        return std::nullopt;
    }
    return FoundForegroundBuild{found->second.cancel, found->second.completion};
}

ForegroundDrainReport drain_foreground_builds_for_shutdown(ForegroundBuildState& state,
                                                           std::chrono::milliseconds timeout,
                                                           runtime::ThreadPool& blocking_pool) {
    state.shutting_down.store(true);
    // The builds are copied out because each one needs the registry lock to end; waiting with the
    // lock held would keep them from finishing.
    std::vector<ActiveForegroundBuild> builds;
    {
        auto registry = state.registry->lock();
        if (!registry.damaged()) {
            for (const auto& [run_id, build] : registry->active) {
                builds.push_back(build);
            }
        }
    }
    std::vector<runtime::TaskHandle<std::size_t>> requests;
    for (const ActiveForegroundBuild& build : builds) {
        // Requests are all spawned before the first is joined, so a slow one does not delay the
        // start of the others. Each task owns a copy of its handle.
        requests.push_back(blocking_pool.spawn(
            [cancel = build.cancel] { return engine::build_services::request_build_cancel(*cancel); }));
    }
    for (auto& request : requests) {
        [[maybe_unused]] const auto targeted = request.join();
    }
    // The deadline starts after the requests are joined, so their time is added to the timeout. It
    // is shared: with 10 s, if the first build ends after 4 s, the second has 6 s left.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (ActiveForegroundBuild& build : builds) {
        bool stop = false;
        // The value is tested before waiting, so a build that has already ended costs no wait.
        while (!build.completion.current()) {
            const runtime::WatchWait waited = build.completion.wait_changed_until(deadline);
            if (waited != runtime::WatchWait::changed) {
                stop = true;
                break;
            }
        }
        if (stop) {
            break;
        }
    }
    auto registry = state.registry->lock();
    // A registry damaged meanwhile cannot tell which builds ended, so every copied build counts as
    // remaining. The timed_out field follows from what remains, not from how the wait loop ended.
    const std::size_t remaining = registry.damaged() ? builds.size() : registry->active.size();
    return {builds.size(), remaining, remaining != 0};
}

void prune_recently_completed_builds(std::map<std::string, Clock::time_point>& completed,
                                     Clock::time_point now) {
    // The comparison is strict: an id that ended exactly 600 s ago is still remembered, and one of
    // 601 s is dropped.
    std::erase_if(completed,
                  [now](const auto& entry) { return now - entry.second > k_recent_run_id_memory; });
    // The destructor prunes after each insertion, so at most one entry is over the limit there:
    // 513 become 512.
    while (completed.size() > k_recent_run_id_limit) {
        // min_element keeps the first of equal instants, the one met first in the map's order.
        completed.erase(std::min_element(completed.begin(), completed.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
}

Result<std::string> validate_run_id(std::string_view run_id) {
    const std::string_view trimmed = text::trim_white_space(run_id);
    if (trimmed.empty()) {
        return fail("runId is empty");
    }
    // The limit counts bytes after trimming, so a three-byte character uses three of the 256.
    if (trimmed.size() > k_max_run_id_bytes) {
        return fail("runId is too long (maximum {} bytes)", k_max_run_id_bytes);
    }
    for (std::size_t offset = 0; offset < trimmed.size();) {
        const text::Utf8Step step = text::decode_utf8(trimmed, offset);
        // Code points are tested rather than bytes: E8 A1 8C is one ordinary character although 8C
        // alone lies in the control range, while C2 85 decodes to the control U+0085.
        if (step.valid && is_control(step.code_point)) {
            return fail("runId contains control characters");
        }
        offset += step.length;
    }
    return std::string(trimmed);
}

Result<std::string> normalize_build_run_id(std::string_view run_id) {
    const auto digits = uuid::uuid_digits(text::trim_white_space(run_id));
    if (!digits) {
        return fail("Build runId must be a UUID");
    }
    std::string lower = text::to_ascii_lowercase(*digits);
    // The 32 digits are cut at 8, 12, 16 and 20 into groups of 8-4-4-4-12. One spelling per UUID
    // is what lets the registry maps recognise duplicates.
    return lower.substr(0, 8) + "-" + lower.substr(8, 4) + "-" + lower.substr(12, 4) + "-" +
           lower.substr(16, 4) + "-" + lower.substr(20);
}

}  // namespace zarn::engine::processes
