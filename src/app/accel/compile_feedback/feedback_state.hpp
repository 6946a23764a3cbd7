#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/compile_acceleration.hpp"
#include "base/runtime/poison_mutex.hpp"

// The finished builds whose logs the user may preview and send as compile feedback. Kept in memory
// only, for as long as the process runs.
namespace zarn::app::accel {

inline constexpr std::size_t k_feedback_record_limit = 8;
inline constexpr std::size_t k_feedback_log_limit = 524'288;
inline constexpr std::string_view k_feedback_log_omitted = "[INFO] Earlier log omitted (size limit).\n";

inline constexpr std::string_view k_feedback_outcome_success = "success";
inline constexpr std::string_view k_feedback_outcome_failed = "failed-or-cancelled";

// One finished build, keyed by its run id.
struct FeedbackRecord {
    std::string run_id;
    std::string report_id;  // random version-4 UUID, fixed when the record is made
    std::string fqbn;
    std::string outcome;
    std::string created_at;             // RFC 3339 with "+00:00"
    std::string log;                    // the rendered log, bounded by `bound_feedback_log`
    std::optional<std::string> report;  // fixed by its first preview or submission
    std::optional<records::Receipt> receipt;
    std::uint64_t elapsed_ms = 0;
    bool submitting = false;
};

// The store, oldest first. A record being submitted is never evicted, so it may hold one record more
// than the limit for each record under submission.
struct FeedbackState {
    runtime::PoisonMutex<std::deque<FeedbackRecord>> records;
};

// The finished build as its capture hands it over.
struct FinishedBuild {
    std::string run_id;
    std::string fqbn;
    std::string_view outcome;
    std::string log;
    std::chrono::steady_clock::duration elapsed{};
};

// The log's last `k_feedback_log_limit` bytes from a character boundary, behind
// `k_feedback_log_omitted`; a log within the limit stays whole.
std::string bound_feedback_log(std::string log);

// Stores the build as a new record unless its run id is stored already (the first record of a run
// wins) or the store's lock is damaged. Makes room by evicting the oldest record not being
// submitted. Never fails towards the caller.
void store_feedback_record(FeedbackState& state, FinishedBuild build);

// The record of `run_id` in a locked store, oldest first.
FeedbackRecord* find_feedback_record(std::deque<FeedbackRecord>& records, std::string_view run_id);

}  // namespace zarn::app::accel
