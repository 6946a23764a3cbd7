/*
 * Runs the serial monitor on one end of a pseudo-terminal pair while the test plays the device on
 * the other, so no hardware is needed. The monitor calls back on its reader thread; where a test
 * needs the data, the callbacks store it in a locked record that the test thread waits on or
 * polls. The cases go from a failed open through ordered delivery and an orderly close to a lost
 * port and a throwing callback. The last one calls the hand-over function directly, without a port
 * or a thread.
 */
#include "engine/uploader/serial_monitor.hpp"

#include <pty.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/pty_pair.hpp"

#include "tests/support/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::uploader {
namespace {

using namespace std::chrono_literals;

// What the monitor's callbacks received.
struct Received {
    // Guards both lists, which the reader thread fills. Tests read them without it only after a
    // close has joined that thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::vector<std::string> disconnects;

    // The callback keeps a plain pointer to this object, so the object must outlive the monitor.
    // The tests declare it before the monitor, since locals are destroyed in reverse order.
    SerialDataCallback data() {
        return [this](std::vector<std::uint8_t> chunk) {
            std::lock_guard lock(mutex);
            chunks.push_back(std::move(chunk));
            changed.notify_all();
        };
    }
    SerialDisconnectCallback disconnect() {
        return [this](std::string reason) {
            std::lock_guard lock(mutex);
            disconnects.push_back(std::move(reason));
            changed.notify_all();
        };
    }
    std::string text() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& chunk : chunks) {
            all.append(chunk.begin(), chunk.end());
        }
        return all;
    }
    // The predicate runs with the mutex held, so it must read the lists directly: calling text()
    // in it would lock the same mutex twice. The result is false if the predicate still fails
    // after ten seconds.
    bool wait_for(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, done);
    }
};

using Pty = testing::PtyPair;

TEST(SerialMonitor, OpeningAMissingPortNamesIt) {
    Received received;
    const auto monitor =
        start_serial_monitor("/dev/zarn-no-such-port", 9600, received.data(), received.disconnect());
    ASSERT_FALSE(monitor);
    EXPECT_EQ(monitor.error().message, "Failed to open serial port /dev/zarn-no-such-port");
    EXPECT_EQ(monitor.error().causes, std::vector<std::string>{"No such file or directory"});
}

TEST(SerialMonitor, DeliversEveryByteInOrderInNonEmptyBatches) {
    Pty pty;
    Received received;
    auto monitor = start_serial_monitor(pty.name(), 115200, received.data(), received.disconnect());
    ASSERT_TRUE(monitor) << monitor.error().message;
    std::string stream;
    // With at most 49,151 bytes in a batch, 100,000 bytes need at least three batches, so the
    // order across batches is tested too.
    for (int i = 0; stream.size() < 100'000; ++i) {
        stream += "line " + std::to_string(i) + "\n";
    }
    // The write can block once the terminal's buffer is full, so it gets its own thread while this
    // one waits for the data.
    std::thread writer([&] { pty.write_all(stream); });
    ASSERT_TRUE(received.wait_for([&] {
        std::size_t total = 0;
        for (const auto& chunk : received.chunks) {
            total += chunk.size();
        }
        return total >= stream.size();
    }));
    writer.join();

    EXPECT_EQ(received.text(), stream);
    // Locked only after text() has returned, because that call takes the same mutex. The monitor
    // is still open here, so its reader is still alive.
    std::lock_guard lock(received.mutex);
    for (const auto& chunk : received.chunks) {
        EXPECT_FALSE(chunk.empty());
        // Handed over once more than 32767 bytes wait, so one batch holds at most that plus one read.
        EXPECT_LE(chunk.size(), 32'767u + 16'384u);
    }
}

TEST(SerialMonitor, CloseDeliversTheLastBytesAndReportsNoDisconnect) {
    Pty pty;
    Received received;
    auto monitor = start_serial_monitor(pty.name(), 9600, received.data(), received.disconnect());
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(write_serial_monitor(**monitor, {}));  // nothing sent, still a success
    pty.write_all("last words");
    // Read before the close, however long the reader takes to be scheduled.
    EXPECT_TRUE(testing::eventually([&] { return received.text() == "last words"; }));

    ASSERT_TRUE(close_serial_monitor_handle(**monitor));

    EXPECT_EQ(received.text(), "last words");
    EXPECT_TRUE(received.disconnects.empty());
    EXPECT_FALSE(serial_monitor_is_running(**monitor));
    // The reader is already joined and the port released, yet a repeated close still succeeds.
    EXPECT_TRUE(close_serial_monitor_handle(**monitor));
    const std::uint8_t byte = 'x';
    const auto late = write_serial_monitor(**monitor, {&byte, 1});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "Serial monitor is already closed");
    // Finishing closes once more before it releases the monitor, so this is the third close of one
    // port.
    EXPECT_TRUE(finish_serial_monitor(std::move(*monitor)));
}

TEST(SerialMonitor, ALostPortIsReportedOnceAndStopsTheMonitor) {
    // Discards records logged before this test, so that the search below does not find an older
    // one.
    testing::LogCapture::installed().take();
    auto pty = std::make_unique<Pty>();
    Received received;
    auto monitor = start_serial_monitor(pty->name(), 9600, received.data(), received.disconnect());
    ASSERT_TRUE(monitor);

    // With the master end closed, the reader's next read fails, which stands in for an unplugged
    // device.
    pty->close_master();

    ASSERT_TRUE(received.wait_for([&] { return !received.disconnects.empty(); }));
    EXPECT_FALSE(serial_monitor_is_running(**monitor));
    // Closing after a lost port is no error. It also joins the reader, so the list can be compared
    // without the lock and no second report can follow.
    EXPECT_TRUE(close_serial_monitor_handle(**monitor));
    EXPECT_EQ(received.disconnects, std::vector<std::string>{"device disconnected"});
    bool logged = false;
    for (const auto& record : testing::LogCapture::installed().take()) {
        logged |= record.target == k_monitor_log_target && record.level == "ERROR" &&
                  record.message == "Serial read error: device disconnected";
    }
    EXPECT_TRUE(logged);
}

TEST(SerialMonitor, ACallbackThatFailsIsReportedByTheClose) {
    Pty pty;
    // The exception is thrown on the reader thread, where leaving the thread function would end
    // the whole process. The monitor has to catch it and keep the failure for the close.
    auto monitor = start_serial_monitor(
        pty.name(), 9600, [](std::vector<std::uint8_t>) { throw std::runtime_error("callback failed"); },
        [](std::string) {});
    ASSERT_TRUE(monitor);
    pty.write_all("boom");
    // This callback records nothing, so the cleared running flag is the sign that the throw has
    // ended the reader.
    EXPECT_TRUE(testing::eventually([&] { return !serial_monitor_is_running(**monitor); }));

    const auto closed = close_serial_monitor_handle(**monitor);

    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, "Serial monitor read thread panicked while closing");
}

TEST(SerialMonitor, TheHandOverPassesThePendingBytesOnAndStartsAFreshBuffer) {
    std::vector<std::vector<std::uint8_t>> handed;
    const SerialDataCallback collect = [&](std::vector<std::uint8_t> chunk) {
        handed.push_back(std::move(chunk));
    };
    std::vector<std::uint8_t> pending;
    // With nothing pending the callback must not run; the final comparison, which expects a single
    // batch, would show an extra empty one.
    EXPECT_FALSE(emit_serial_event(pending, collect));
    pending = {1, 2, 3};
    EXPECT_TRUE(emit_serial_event(pending, collect));
    EXPECT_TRUE(pending.empty());
    EXPECT_GE(pending.capacity(), 16'384u);
    EXPECT_EQ(handed, (std::vector<std::vector<std::uint8_t>>{{1, 2, 3}}));
}

}  // namespace
}  // namespace zarn::engine::uploader
