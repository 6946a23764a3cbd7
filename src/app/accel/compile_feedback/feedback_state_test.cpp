/*
 * Checks how finished builds become feedback records in a locked list, and how an overlong build
 * log is cut to its byte limit. The store tests start from an empty state, add builds that differ
 * in run id or log, and read the list back under its lock.
 */
#include "app/accel/compile_feedback/feedback_state.hpp"

#include <gtest/gtest.h>

#include "base/uuid/uuid.hpp"

namespace zarn::app::accel {
namespace {

FinishedBuild build(std::string run_id, std::string log = "[INFO] done\n") {
    return FinishedBuild{.run_id = std::move(run_id),
                         .fqbn = "arduino:avr:uno",
                         .outcome = k_feedback_outcome_success,
                         .log = std::move(log),
                         .elapsed = std::chrono::milliseconds(1500)};
}

std::vector<std::string> run_ids(FeedbackState& state) {
    std::vector<std::string> ids;
    for (const FeedbackRecord& record : *state.records.lock()) {
        ids.push_back(record.run_id);
    }
    return ids;
}

TEST(FeedbackLogBound, KeepsTheEndFromACharacterBoundaryBehindTheOmissionLine) {
    const std::string whole(k_feedback_log_limit, 'a');
    EXPECT_EQ(bound_feedback_log(whole), whole);

    // One byte over, and the cut falls inside the leading two-byte character.
    const std::string over = "é" + std::string(k_feedback_log_limit - 1, 'b');
    // In UTF-8 the é takes two bytes, so the text is 2 + (limit - 1) bytes long. Its last limit
    // bytes would begin inside the é, so the whole character must go.
    ASSERT_EQ(over.size(), k_feedback_log_limit + 1);
    EXPECT_EQ(bound_feedback_log(over),
              std::string(k_feedback_log_omitted) + std::string(k_feedback_log_limit - 1, 'b'));
}

TEST(FeedbackStore, MakesARecordOfTheFinishedBuild) {
    FeedbackState state;
    store_feedback_record(state, build("run-1"));
    auto held = state.records.lock();
    ASSERT_EQ(held->size(), 1U);
    const FeedbackRecord& record = held->front();
    EXPECT_EQ(record.fqbn, "arduino:avr:uno");
    EXPECT_EQ(record.outcome, "success");
    EXPECT_EQ(record.log, "[INFO] done\n");
    EXPECT_EQ(record.elapsed_ms, 1500U);
    EXPECT_EQ(record.report_id.size(), 36U);
    EXPECT_TRUE(uuid::uuid_digits(record.report_id));
    // Index 14 opens the third group of the dashed form, where a UUID carries its version: 4 means
    // random.
    EXPECT_EQ(record.report_id[14], '4');
    EXPECT_TRUE(record.created_at.ends_with("+00:00")) << record.created_at;
    EXPECT_FALSE(record.report || record.receipt || record.submitting);
}

TEST(FeedbackStore, KeepsTheFirstRecordOfARun) {
    FeedbackState state;
    store_feedback_record(state, build("run-1", "first\n"));
    store_feedback_record(state, build("run-1", "second\n"));
    auto held = state.records.lock();
    ASSERT_EQ(held->size(), 1U);
    EXPECT_EQ(held->front().log, "first\n");
}

TEST(FeedbackStore, EvictsTheOldestRecordNotBeingSubmitted) {
    FeedbackState state;
    for (int i = 0; i < 8; ++i) {
        store_feedback_record(state, build("run-" + std::to_string(i)));
    }
    state.records.lock()->front().submitting = true;
    store_feedback_record(state, build("run-8"));
    // run-0 is the oldest but is being submitted, so run-1 goes in its place and eight records
    // remain.
    EXPECT_EQ(run_ids(state), (std::vector<std::string>{"run-0", "run-2", "run-3", "run-4", "run-5", "run-6",
                                                        "run-7", "run-8"}));

    for (FeedbackRecord& record : *state.records.lock()) {
        record.submitting = true;
    }
    // With every record being submitted none may be evicted, so the list grows to nine.
    store_feedback_record(state, build("run-9"));
    EXPECT_EQ(run_ids(state).size(), 9U);
}

}  // namespace
}  // namespace zarn::app::accel
