/*
 * Keeps a serial port open, hands received bytes to a callback in batches and lets callers write
 * to the port. Starting opens the port and duplicates it: a reader thread owns one handle, and the
 * other sits behind a lock in the shared state. The shared running flag ends the reader's loop;
 * closing clears it, joins the thread and then drops the write handle. Both callbacks run on the
 * reader thread, so they must not close the monitor themselves, as the thread would then join
 * itself.
 */
#include "engine/uploader/serial_monitor.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "base/error/error_chain.hpp"
#include "base/log/app_logger.hpp"

namespace zarn::engine::uploader {

namespace {

using namespace std::chrono_literals;
using platform::serial::SerialHandle;

constexpr std::size_t k_read_buffer_bytes = 16'384;
// Compared with "greater than", so two full reads of 16,384 bytes, 32,768 together, already send a
// batch.
constexpr std::size_t k_hand_over_bytes = 32'767;
// Also bounds how long a quiet port keeps the reader from seeing that the monitor is closing.
constexpr auto k_port_timeout = 10ms;
constexpr auto k_hand_over_interval = 32ms;

// Batches what the port receives: a batch leaves when the port falls quiet for one read timeout, when more
// than 32 KiB wait, or when 32 ms passed since the last one.
void run_serial_monitor_reader(SerialHandle port, std::shared_ptr<SerialMonitor::Shared> shared,
                               const SerialDataCallback& on_data,
                               const SerialDisconnectCallback& on_disconnect) {
    std::vector<char> buffer(k_read_buffer_bytes);
    std::vector<std::uint8_t> pending;
    pending.reserve(k_read_buffer_bytes);
    auto last_hand_over = std::chrono::steady_clock::now();
    const auto hand_over = [&] {
        // The time moves on only when bytes were sent. After a quiet spell the next bytes
        // therefore leave at once instead of waiting for a batch to fill.
        if (emit_serial_event(pending, on_data)) {
            last_hand_over = std::chrono::steady_clock::now();
        }
    };
    std::optional<std::string> disconnect_reason;
    while (shared->running.load()) {
        auto read = port.read(buffer);
        if (!read) {
            const std::string reason = error_chain_text(read.error());
            log::write(log::Level::error, k_monitor_log_target, "Serial read error: " + reason);
            // Whoever clears the flag decides: if close() did so first, the read error belongs to
            // the closing and no disconnect is announced.
            if (shared->running.exchange(false)) {
                disconnect_reason = reason;
            }
            break;
        }
        if (!*read) {
            hand_over();
            continue;
        }
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(**read));
        if (pending.size() > k_hand_over_bytes ||
            std::chrono::steady_clock::now() - last_hand_over > k_hand_over_interval) {
            hand_over();
        }
    }
    // Bytes still waiting are delivered on a normal close too, and before a loss is announced.
    hand_over();
    if (disconnect_reason) {
        // The port is given up before anyone hears of the loss, so that a reopen or an upload that
        // follows the announcement finds it free.
        { SerialHandle released = std::move(port); }
        // The write handle is a duplicate for the same port, so it has to go as well before the
        // port is free.
        shared->writer.lock()->reset();
        on_disconnect(std::move(*disconnect_reason));
    }
}

}  // namespace

bool emit_serial_event(std::vector<std::uint8_t>& pending, const SerialDataCallback& on_data) {
    if (pending.empty()) {
        return false;
    }
    std::vector<std::uint8_t> fresh;
    // Keeps the largest capacity reached so far, so that a busy port does not make the buffer grow
    // again after every batch.
    fresh.reserve(std::max(pending.capacity(), k_read_buffer_bytes));
    on_data(std::exchange(pending, std::move(fresh)));
    return true;
}

SerialMonitor::SerialMonitor(std::shared_ptr<Shared> shared, std::thread reader)
    : m_shared(std::move(shared)), m_reader(std::move(reader)) {}

SerialMonitor::~SerialMonitor() {
    if (auto closed = close(); !closed) {
        log::write(log::Level::error, k_monitor_log_target,
                   "Failed to close serial monitor cleanly: " + error_chain_text(closed.error()));
    }
}

// May be called again: the thread is joined once, and later calls succeed without repeating an
// earlier reader failure. The destructor relies on this. m_reader has no lock, so calls must not
// overlap.
Result<void> SerialMonitor::close() {
    // Cleared before the join, since the reader's loop would otherwise have no reason to end.
    m_shared->running.store(false);
    Result<void> result;
    if (m_reader) {
        m_reader->join();
        m_reader.reset();
        if (m_shared->reader_failed.load()) {
            result = fail("Serial monitor read thread panicked while closing");
        }
    }
    m_shared->writer.lock()->reset();
    return result;
}

Result<void> SerialMonitor::write(std::span<const std::uint8_t> bytes) {
    // Held until the flush is done, so that two writes cannot mix and the handle cannot be dropped
    // halfway.
    auto writer = m_shared->writer.lock();
    if (!writer->has_value()) {
        return fail("Serial monitor is already closed");
    }
    if (writer.damaged()) {
        return fail("Serial monitor writer lock is poisoned");
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = (*writer)->write_all(text); !written) {
        return fail_with_cause("Failed to write to serial port", written.error());
    }
    if (auto flushed = (*writer)->flush(); !flushed) {
        return std::unexpected(flushed.error());
    }
    return {};
}

Result<std::unique_ptr<SerialMonitor>> start_serial_monitor(const std::string& port, std::uint32_t baud,
                                                            SerialDataCallback on_data,
                                                            SerialDisconnectCallback on_disconnect) {
    auto writer = platform::serial::open_serial_port(port, baud, k_port_timeout);
    if (!writer) {
        return fail_with_cause("Failed to open serial port " + port, writer.error());
    }
    (void)writer->purge();
    (void)writer->set_dtr(false);
    (void)writer->set_rts(false);
    // Duplicated before the original handle is moved into the shared state below.
    auto reader_port = writer->duplicate();
    if (!reader_port) {
        return fail_with_cause("Failed to clone serial port", reader_port.error());
    }
    auto shared = std::make_shared<SerialMonitor::Shared>(std::move(*writer));
    std::thread reader([port = std::move(*reader_port), shared, on_data = std::move(on_data),
                        on_disconnect = std::move(on_disconnect)]() mutable {
        // An exception that left the thread's function would terminate the program. It is caught
        // and kept as a flag, which close() turns into an error.
        try {
            run_serial_monitor_reader(std::move(port), shared, on_data, on_disconnect);
        } catch (...) {
            shared->running.store(false);
            shared->reader_failed.store(true);
        }
    });
    return std::make_unique<SerialMonitor>(shared, std::move(reader));
}

bool serial_monitor_is_running(const SerialMonitor& monitor) {
    return monitor.is_running();
}

Result<void> write_serial_monitor(SerialMonitor& monitor, std::span<const std::uint8_t> bytes) {
    return monitor.write(bytes);
}

Result<void> close_serial_monitor_handle(SerialMonitor& monitor) {
    return monitor.close();
}

Result<void> finish_serial_monitor(std::unique_ptr<SerialMonitor> monitor) {
    // The monitor must not be null. Its destructor closes it a second time, which finds no thread
    // left to join.
    return monitor->close();
}

}  // namespace zarn::engine::uploader
