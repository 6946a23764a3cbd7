#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/accel/compile_feedback/feedback_state.hpp"
#include "app/compile/build_log/build_log.hpp"
#include "app/dispatch/command_context.hpp"

// The watch over one compile or upload build whose log becomes a compile feedback record when the
// watch ends.
namespace zarn::app::compile {

class FeedbackCapture {
public:
    FeedbackCapture(std::shared_ptr<accel::FeedbackState> state, std::string run_id, std::string fqbn,
                    SharedBuildLogObservation log);
    // Stores the build's record (`append_feedback_log`); the build must have stopped writing its log.
    ~FeedbackCapture();
    FeedbackCapture(const FeedbackCapture&) = delete;
    FeedbackCapture& operator=(const FeedbackCapture&) = delete;

    // The build succeeded; without this call the record says "failed-or-cancelled".
    void set_succeeded() { m_outcome = accel::k_feedback_outcome_success; }

private:
    friend void append_feedback_log(FeedbackCapture& capture);

    std::shared_ptr<accel::FeedbackState> m_state;
    std::string m_run_id;
    std::string m_fqbn;
    SharedBuildLogObservation m_log;
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::string_view m_outcome = accel::k_feedback_outcome_failed;
};

// A capture of the build of `run_id` on `fqbn` whose log sink fills `log`.
std::unique_ptr<FeedbackCapture> begin_feedback_log_capture(const dispatch::CommandContext& app,
                                                            std::string run_id, std::string fqbn,
                                                            SharedBuildLogObservation log);

// Renders the captured log and stores it as the run's record. A damaged log stores nothing.
void append_feedback_log(FeedbackCapture& capture);

}  // namespace zarn::app::compile
