#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "platform/serial/port_presence.hpp"

namespace zarn::engine::processes {

// The process-wide single-holder lock of serial-port work: uploads, device checks and an open monitor.
struct SerialOperationLock {
    std::atomic<bool> held{false};
};

// One hold of the serial operation lock; its end lets the next serial operation start. Given back once,
// by whichever thread comes first: its owner or a monitor whose port went away.
class SerialOperationHold {
public:
    explicit SerialOperationHold(SerialOperationLock& lock) : m_lock(&lock) {}
    SerialOperationHold(SerialOperationHold&& other) noexcept : m_lock(other.m_lock.exchange(nullptr)) {}
    SerialOperationHold& operator=(SerialOperationHold&& other) noexcept {
        if (this != &other) {
            release();
            m_lock.store(other.m_lock.exchange(nullptr));
        }
        return *this;
    }
    ~SerialOperationHold() { release(); }

    // Gives the hold back now; later calls do nothing.
    void release() {
        if (SerialOperationLock* lock = m_lock.exchange(nullptr)) {
            lock->held.store(false);
        }
    }

private:
    std::atomic<SerialOperationLock*> m_lock;
};

inline constexpr std::string_view k_serial_operation_busy_text = "另一项串口操作正在进行，请等待其结束后重试";

// Takes the lock without waiting; refused with `k_serial_operation_busy_text` while another holds it.
Result<SerialOperationHold> try_acquire_serial_operation_lock(SerialOperationLock& lock);

// A running serial monitor, as far as ending it goes; the serial monitor engine implements it.
class RunningSerialMonitor {
public:
    virtual ~RunningSerialMonitor() = default;
    // Stops reading, joins the reader and releases the port; an error when the reader ended abnormally.
    virtual Result<void> close() = 0;
    // True until a close or a port failure.
    virtual bool is_running() const = 0;
    // Writes every byte and flushes.
    virtual Result<void> write(std::span<const std::uint8_t> bytes) = 0;
};

// What the monitor received while a serial sample runs; none while no sample runs.
using SampleCapture = runtime::PoisonMutex<std::optional<std::vector<std::uint8_t>>>;

struct SerialMonitorSession {
    std::string port_name;
    std::unique_ptr<RunningSerialMonitor> monitor;
    // Shared with the monitor's disconnect callback, which gives it back when the port goes away.
    std::shared_ptr<SerialOperationHold> hold;
    std::uint32_t baud = 0;
    // Shared with the monitor's data callback; a new session has its own.
    std::shared_ptr<SampleCapture> capture = std::make_shared<SampleCapture>();
    // The device the port named when it opened: after a loss, only that device is reopened by itself.
    std::optional<platform::serial::SerialDeviceIdentity> device = std::nullopt;
};

// The serial monitor session of the application, when one is open.
using MonitorState = runtime::PoisonMutex<std::optional<SerialMonitorSession>>;

// Stops the monitor, then gives up the session's hold on the serial operation lock (unless a lost port
// gave it back already), also after a failed stop, so that the next serial operation starts only once
// the port is released.
Result<void> close_serial_monitor_session(SerialMonitorSession session);

}  // namespace zarn::engine::processes
