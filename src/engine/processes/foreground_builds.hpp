#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/runtime/thread_pool.hpp"
#include "base/runtime/watch.hpp"
#include "engine/build_services/build_cancel.hpp"

namespace zarn::engine::processes {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// How long, and how many, ended run ids stay refused.
inline constexpr std::chrono::seconds k_recent_run_id_memory{600};
inline constexpr std::size_t k_recent_run_id_limit = 512;

struct ActiveForegroundBuild {
    engine::build_services::SharedBuildCancelHandle cancel;
    runtime::WatchReceiver<bool> completion;
    std::uint64_t id;
};

struct ForegroundRegistry {
    std::map<std::string, ActiveForegroundBuild> active;
    std::map<std::string, std::chrono::steady_clock::time_point> recently_completed;
};

using SharedForegroundRegistry = std::shared_ptr<runtime::PoisonMutex<ForegroundRegistry>>;

// The foreground builds in progress, keyed by normalised run id: refuses duplicate and recently used run
// ids, hands each build its cancellation handle, and lets a cancel or the shutdown wait for builds to end.
struct ForegroundBuildState {
    explicit ForegroundBuildState(MonotonicClock clock = std::chrono::steady_clock::now)
        : now(std::move(clock)) {}

    SharedForegroundRegistry registry = std::make_shared<runtime::PoisonMutex<ForegroundRegistry>>();
    std::atomic<std::uint64_t> next_id{1};
    std::atomic<bool> shutting_down{false};
    MonotonicClock now;
};

// Held by a build until its result is final; its end releases the run id and signals completion.
class ForegroundBuildRegistration {
public:
    ForegroundBuildRegistration(std::string run_id, SharedForegroundRegistry registry,
                                runtime::WatchSender<bool> completion, std::uint64_t id,
                                engine::build_services::SharedBuildCancelHandle cancel, MonotonicClock clock);
    ForegroundBuildRegistration(ForegroundBuildRegistration&&) noexcept = default;
    ForegroundBuildRegistration& operator=(ForegroundBuildRegistration&&) = delete;
    ~ForegroundBuildRegistration();

    const std::string& run_id() const { return m_run_id; }
    std::uint64_t id() const { return m_id; }
    const engine::build_services::SharedBuildCancelHandle& cancel() const { return m_cancel; }

private:
    std::string m_run_id;
    SharedForegroundRegistry m_registry;
    runtime::WatchSender<bool> m_completion;
    std::uint64_t m_id;
    engine::build_services::SharedBuildCancelHandle m_cancel;
    MonotonicClock m_clock;
};

struct FoundForegroundBuild {
    engine::build_services::SharedBuildCancelHandle cancel;
    runtime::WatchReceiver<bool> completion;
};

struct ForegroundDrainReport {
    std::size_t initial_count = 0;
    std::size_t remaining_count = 0;
    bool timed_out = false;

    friend bool operator==(const ForegroundDrainReport&, const ForegroundDrainReport&) = default;
};

Result<ForegroundBuildRegistration> register_foreground_build(ForegroundBuildState& state,
                                                              std::string_view run_id);

// The active build of `run_id`, or nothing when none is active.
Result<std::optional<FoundForegroundBuild>> find_foreground_build(ForegroundBuildState& state,
                                                                  std::string_view run_id);

// Closes the registry, cancels every active build (on the blocking pool) and waits until they ended or
// `timeout` passed.
ForegroundDrainReport drain_foreground_builds_for_shutdown(ForegroundBuildState& state,
                                                           std::chrono::milliseconds timeout,
                                                           runtime::ThreadPool& blocking_pool);

// Forgets ended run ids older than the memory span, then the oldest beyond the count limit.
void prune_recently_completed_builds(std::map<std::string, std::chrono::steady_clock::time_point>& completed,
                                     std::chrono::steady_clock::time_point now);

// The trimmed run id of an AI chat stream: not empty, at most 256 bytes, no control characters.
Result<std::string> validate_run_id(std::string_view run_id);

// A build run id in any standard UUID text form, as lower-case hyphenated UUID.
Result<std::string> normalize_build_run_id(std::string_view run_id);

}  // namespace zarn::engine::processes
