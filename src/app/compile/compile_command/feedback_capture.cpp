/*
 * Makes a build's feedback record out of the end of an object's lifetime. A capture shares the
 * feedback state and the build's log with the code that fills them, and its destructor hands the
 * rendered log, the outcome and the elapsed time to the store. A build that leaves early by a
 * return or an exception therefore still gets its record, with the failed outcome the capture
 * starts with.
 */
#include "app/compile/compile_command/feedback_capture.hpp"

#include <utility>

#include "app/compile/compile_command/compile_report.hpp"

namespace zarn::app::compile {

FeedbackCapture::FeedbackCapture(std::shared_ptr<accel::FeedbackState> state, std::string run_id,
                                 std::string fqbn, SharedBuildLogObservation log)
    : m_state(std::move(state)),
      m_run_id(std::move(run_id)),
      m_fqbn(std::move(fqbn)),
      m_log(std::move(log)) {}

FeedbackCapture::~FeedbackCapture() {
    append_feedback_log(*this);
}

std::unique_ptr<FeedbackCapture> begin_feedback_log_capture(const dispatch::CommandContext& app,
                                                            std::string run_id, std::string fqbn,
                                                            SharedBuildLogObservation log) {
    return std::make_unique<FeedbackCapture>(app.feedback, std::move(run_id), std::move(fqbn),
                                             std::move(log));
}

void append_feedback_log(FeedbackCapture& capture) {
    // The log stays locked until the record is stored: log first, then the store.
    auto held = capture.m_log->lock();
    // The log counts as damaged once an exception has unwound through a holder of its lock; its
    // content may then be half written, so no record is made of it.
    if (held.damaged()) {
        return;
    }
    // The elapsed time runs from the capture's construction to this call, so any wait for the
    // log's lock above is part of it.
    accel::store_feedback_record(*capture.m_state,
                                 accel::FinishedBuild{
                                     .run_id = capture.m_run_id,
                                     .fqbn = capture.m_fqbn,
                                     .outcome = capture.m_outcome,
                                     .log = summarize_compile_route(*held),
                                     .elapsed = std::chrono::steady_clock::now() - capture.m_started,
                                 });
}

}  // namespace zarn::app::compile
