/*
 * Checks both ends of the compile lock wait: an attempt cancelled in the queue leaves no log
 * lines, and one that got the lock reports both timings even though its compile fails. The two
 * attempts share one accel state and differ in whether another holder has the board's lock.
 */
#include "app/upload/upload_run/upload_compile.hpp"

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/accel/compile_lock/compile_lock.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::upload {
namespace {

using namespace std::chrono_literals;

// An attempt whose events are kept, on a toolchain root that does not exist.
struct Attempt {
    explicit Attempt(const std::filesystem::path& temp)
        : job{{},
              UploadSink(compile::CompileEventSink(
                  [this](std::string_view event, json::Value payload) {
                      // Events may arrive from another thread than the one reading them, so both
                      // sides take the mutex.
                      std::lock_guard lock(mutex);
                      if (event == "build-log") {
                          lines.push_back(payload.as_string());
                      }
                  },
                  std::make_shared<runtime::PoisonMutex<compile::BuildLogObservation>>(), nullptr,
                  compile::CompileAudience::foreground)),
              {},
              nullptr,
              engine::build_services::new_build_cancel_handle(),
              {},
              temp,
              "release-native"} {
        job.request.board = *zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno");
        // With no toolchain at this root, an attempt can take the lock and run, yet is sure to
        // fail without a real build.
        job.request.sysroot.root = temp / "no-toolchain";
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return lines;
    }

    // The sink's callback captures this object, so the mutex and lines are declared before the job
    // and outlive it.
    std::mutex mutex;
    std::vector<std::string> lines;
    UploadCompileJob job;
};

TEST(UploadCompile, ACancelWhileWaitingSendsNoTimingLineAndAnAttemptThatRanReportsBoth) {
    testing::TempDir temp;
    accel::CompileAccelState state;
    {
        Attempt waiting(temp.path());
        const auto board = accel::board_compile_lock(state, "arduino:avr:uno");
        // Keeps the attempt queued until the cancel arrives.
        std::unique_lock other_compile(*board);
        auto result =
            std::async(std::launch::async, [&] { return wait_upload_compile_lock(state, waiting.job); });
        // Cancelling once the attempt counts as a waiter makes sure the cancel ends a wait and is
        // not noticed before it.
        ASSERT_TRUE(testing::eventually([&] { return board->waiting() == 1; }));
        engine::build_services::request_build_cancel(*waiting.job.cancel);
        const auto outcome = result.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, accel::k_cancelled_waiting);
        EXPECT_TRUE(waiting.taken().empty());
        EXPECT_EQ(engine::processes::board_compile_guards_of(state.activity, "arduino:avr:uno"), 0u);
    }
    Attempt failing(temp.path());
    // The first block has released the board's lock, so this attempt goes through to its compile.
    EXPECT_FALSE(wait_upload_compile_lock(state, failing.job));
    const auto lines = failing.taken();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[Timing] Upload compile lock wait (release-native): ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[Timing] Upload CLI compile phase (release-native): ")) << lines[1];
}

}  // namespace
}  // namespace zarn::app::upload
