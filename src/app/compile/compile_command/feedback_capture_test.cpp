/*
 * Checks what a capture leaves in the feedback state after its destructor has run: one record per
 * capture with the right outcome and log, and none when the log's lock was damaged. The fixture
 * gives each test a fresh state and log.
 */
#include "app/compile/compile_command/feedback_capture.hpp"

#include <gtest/gtest.h>

#include "app/compile/compile_command/compile_report.hpp"

namespace zarn::app::compile {
namespace {

class FeedbackCaptureTest : public ::testing::Test {
protected:
    std::shared_ptr<accel::FeedbackState> state = std::make_shared<accel::FeedbackState>();
    SharedBuildLogObservation log = std::make_shared<runtime::PoisonMutex<BuildLogObservation>>();
};

TEST_F(FeedbackCaptureTest, StoresTheRenderedLogWithTheBuildsOutcomeWhenReleased) {
    {
        FeedbackCapture capture(state, "run-1", "arduino:avr:uno", log);
        // The lock is a temporary that ends with this statement; the capture's destructor takes
        // the same lock at the closing brace.
        classify_build_log_line(*log->lock(), "[INFO] hello\nCached build (Exact Match)\n");
        capture.set_succeeded();
    }
    { FeedbackCapture cancelled(state, "run-2", "arduino:avr:nano", log); }

    const std::string rendered = summarize_compile_route(*log->lock());
    EXPECT_NE(rendered.find("[ZARN STRUCTURED COMPILE EVIDENCE]"), std::string::npos);
    auto held = state->records.lock();
    ASSERT_EQ(held->size(), 2U);
    EXPECT_EQ(held->at(0).run_id, "run-1");
    EXPECT_EQ(held->at(0).outcome, "success");
    EXPECT_EQ(held->at(0).log, rendered);
    EXPECT_EQ(held->at(1).fqbn, "arduino:avr:nano");
    EXPECT_EQ(held->at(1).outcome, "failed-or-cancelled");
}

TEST_F(FeedbackCaptureTest, ADamagedLogStoresNothing) {
    try {
        // `held` is destroyed while the exception unwinds, which is what marks the log as damaged.
        auto held = log->lock();
        throw std::runtime_error("sink failed");
    } catch (const std::runtime_error&) {
    }
    { FeedbackCapture capture(state, "run-1", "arduino:avr:uno", log); }
    EXPECT_TRUE(state->records.lock()->empty());
}

}  // namespace
}  // namespace zarn::app::compile
