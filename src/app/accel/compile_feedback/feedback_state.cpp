/*
 * Keeps a small in-memory queue of finished builds for feedback. Storing a build draws a report
 * id, then does the duplicate check, the eviction and the append under one hold of the lock, so
 * two threads cannot store the same run twice.
 */
#include "app/accel/compile_feedback/feedback_state.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::accel {

namespace disk = platform::fs::disk;

std::string bound_feedback_log(std::string log) {
    if (log.size() <= k_feedback_log_limit) {
        return log;
    }
    // The marker comes on top of the limit. Its [INFO] tag lets it pass the report's filter for
    // tagged lines.
    return std::string(k_feedback_log_omitted) + std::string(text::utf8_suffix(log, k_feedback_log_limit));
}

void store_feedback_record(FeedbackState& state, FinishedBuild build) {
    // Without a report id the record could never be told apart from a resubmission: store nothing.
    const auto report_id = uuid::random_uuid_v4();
    if (!report_id) {
        return;
    }
    auto held = state.records.lock();
    if (held.damaged() || find_feedback_record(*held, build.run_id) != nullptr) {
        return;
    }
    if (held->size() >= k_feedback_record_limit) {
        // Takes the first record not under submission: if the oldest is being submitted, the
        // second goes. If all are, nothing is erased and the store grows.
        const auto evictable =
            std::ranges::find_if(*held, [](const FeedbackRecord& record) { return !record.submitting; });
        if (evictable != held->end()) {
            held->erase(evictable);
        }
    }
    // `created_at` is the time of storing, not the start of the build. The elapsed time is cut to
    // whole milliseconds, so 1999 µs becomes 1.
    held->push_back(FeedbackRecord{
        .run_id = std::move(build.run_id),
        .report_id = uuid::to_hyphenated_text(*report_id),
        .fqbn = std::move(build.fqbn),
        .outcome = std::string(build.outcome),
        .created_at = time::format_utc_rfc3339_offset(disk::wall_now()),
        .log = bound_feedback_log(std::move(build.log)),
        .report = std::nullopt,
        .receipt = std::nullopt,
        .elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(build.elapsed).count()),
        .submitting = false,
    });
}

// The caller must hold the store's lock while it uses the pointer, as an eviction would leave it
// dangling.
FeedbackRecord* find_feedback_record(std::deque<FeedbackRecord>& records, std::string_view run_id) {
    const auto found = std::ranges::find_if(
        records, [run_id](const FeedbackRecord& record) { return record.run_id == run_id; });
    return found == records.end() ? nullptr : &*found;
}

}  // namespace zarn::app::accel
