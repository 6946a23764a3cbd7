/*
 * Covers beginning, cancelling and draining upload sessions, including a slot whose lock was
 * damaged by a failing holder. The last test turns to serial monitors and checks that a session
 * whose close fails still gives up its port lock.
 */
#include "engine/processes/upload_session.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/processes/monitor_session.hpp"

namespace zarn::engine::processes {
namespace {

using namespace std::chrono_literals;

TEST(UploadSession, OneSessionAtATimeWithRisingSequenceNumbers) {
    const auto state = std::make_shared<UploadState>();
    // Cancelling with an empty slot must do nothing; the session begun next starts uncancelled.
    cancel_active_upload_session(*state);
    std::uint64_t first_sequence = 0;
    {
        auto first = begin_upload_session(state);
        ASSERT_TRUE(first.has_value());
        first_sequence = first->sequence();
        EXPECT_EQ(begin_upload_session(state).error().message, "Another upload session is already active");
        cancel_active_upload_session(*state);
        EXPECT_TRUE(first->cancel.current());
    }
    // The first guard ended with the scope above, which freed the slot. The new session has its
    // own channel, so the earlier cancel does not carry over.
    auto second = begin_upload_session(state);
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(second->sequence(), first_sequence);
    EXPECT_FALSE(second->cancel.current());
}

TEST(UploadSession, DrainWaitsForTheSessionThenRefusesNewOnes) {
    const auto empty = std::make_shared<UploadState>();
    EXPECT_TRUE(drain_upload_sessions_for_shutdown(*empty, 10s));
    EXPECT_EQ(begin_upload_session(empty).error().message, "Application shutdown is already in progress");

    const auto busy = std::make_shared<UploadState>();
    auto stubborn = begin_upload_session(busy);
    ASSERT_TRUE(stubborn.has_value());
    // The guard stays alive during the whole call, so the drain can only time out.
    EXPECT_FALSE(drain_upload_sessions_for_shutdown(*busy, 30ms));
    EXPECT_TRUE(stubborn->cancel.current());
}

TEST(UploadSession, DamagedLockRefusesBeginsAndTheDrainTimesOut) {
    const auto state = std::make_shared<UploadState>();
    try {
        // The exception unwinds while this lock is held, which marks the mutex as damaged.
        auto slot = state->slot.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(begin_upload_session(state).error().message, "poisoned lock: another task failed inside");
    // The slot is empty, yet a damaged lock never counts as drained. With 0ms the loop gives up
    // after its first pass.
    EXPECT_FALSE(drain_upload_sessions_for_shutdown(*state, 0ms));
}

// A monitor whose reader thread ended abnormally.
class FailingMonitor : public RunningSerialMonitor {
public:
    Result<void> close() override { return fail("reader thread panicked"); }
    bool is_running() const override { return false; }
    Result<void> write(std::span<const std::uint8_t>) override { return {}; }
};

TEST(MonitorSession, FailedCloseStillReleasesTheSerialPort) {
    SerialOperationLock lock;
    auto hold = try_acquire_serial_operation_lock(lock);
    ASSERT_TRUE(hold.has_value());
    EXPECT_FALSE(try_acquire_serial_operation_lock(lock).has_value());
    // The hold moves into the session, so the lock can become free only through the session's own
    // end.
    const auto closed = close_serial_monitor_session(
        SerialMonitorSession{"/dev/ttyACM0", std::make_unique<FailingMonitor>(),
                             std::make_shared<SerialOperationHold>(std::move(*hold))});
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().message, "串口关闭失败，端口释放状态无法确认：reader thread panicked");
    EXPECT_TRUE(try_acquire_serial_operation_lock(lock).has_value());
}

}  // namespace
}  // namespace zarn::engine::processes
