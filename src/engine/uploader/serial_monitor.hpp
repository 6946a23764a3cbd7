#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "engine/processes/monitor_session.hpp"
#include "platform/serial/serial_port.hpp"

namespace zarn::engine::uploader {

// Log target of the serial monitor's lines.
inline constexpr std::string_view k_monitor_log_target = "zarn_core::executor::uploader::monitor";

// Receives each batch of received bytes (never empty), on the reader thread.
using SerialDataCallback = std::function<void(std::vector<std::uint8_t>)>;
// Receives the read error's text once when the port fails, on the reader thread, after both handles of
// the port were given up; never after a close.
using SerialDisconnectCallback = std::function<void(std::string)>;

// One open port: a reader thread handing received bytes to the data callback in batches, and a locked
// writer. Destroying a monitor that was not closed closes it first.
class SerialMonitor final : public processes::RunningSerialMonitor {
public:
    struct Shared {
        explicit Shared(platform::serial::SerialHandle port) : writer(std::move(port)) {}
        std::atomic<bool> running{true};
        std::atomic<bool> reader_failed{false};
        // Released by a close, or by the reader when the port fails.
        runtime::PoisonMutex<std::optional<platform::serial::SerialHandle>> writer;
    };

    SerialMonitor(std::shared_ptr<Shared> shared, std::thread reader);
    SerialMonitor(const SerialMonitor&) = delete;
    SerialMonitor& operator=(const SerialMonitor&) = delete;
    ~SerialMonitor() override;

    Result<void> close() override;

    bool is_running() const override { return m_shared->running.load(); }
    Result<void> write(std::span<const std::uint8_t> bytes) override;

private:
    std::shared_ptr<Shared> m_shared;
    std::optional<std::thread> m_reader;
};

// Opens the port (8N1, no flow control, 10 ms timeouts), purges it, drops DTR and RTS and starts the
// reader. Fails with "Failed to open serial port <port>" (cause: the port's error) or "Failed to clone
// serial port".
Result<std::unique_ptr<SerialMonitor>> start_serial_monitor(const std::string& port, std::uint32_t baud,
                                                            SerialDataCallback on_data,
                                                            SerialDisconnectCallback on_disconnect);

// True until a close or a port failure.
bool serial_monitor_is_running(const SerialMonitor& monitor);

// Writes every byte and flushes.
Result<void> write_serial_monitor(SerialMonitor& monitor, std::span<const std::uint8_t> bytes);

// Stops and joins the reader (its last batch is delivered first) and releases the port. Safe to repeat.
Result<void> close_serial_monitor_handle(SerialMonitor& monitor);

// Closes the monitor and releases it; the result of the close.
Result<void> finish_serial_monitor(std::unique_ptr<SerialMonitor> monitor);

// The reader's hand-over: passes the pending bytes on as one batch, leaving a fresh buffer of the same
// capacity (at least 16 KiB); false when nothing was pending.
bool emit_serial_event(std::vector<std::uint8_t>& pending, const SerialDataCallback& on_data);

}  // namespace zarn::engine::uploader
