#include "app/upload/serial_monitor/serial_monitor_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "base/log/app_logger.hpp"
#include "engine/uploader/serial_monitor.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::upload {

namespace disk = platform::fs::disk;

namespace {

using engine::processes::MonitorState;
using engine::processes::SampleCapture;
using engine::processes::SerialMonitorSession;

// A sample keeps one byte more than an answer carries, so that the answer knows it was cut.
constexpr std::size_t k_capture_limit = 4097;

// Console lines of the monitor go to standard output only.
template <class... Args>
void console(fmt::format_string<Args...> format, Args&&... args) {
    fmt::print("[Serial] {}\n", fmt::format(format, std::forward<Args>(args)...));
    std::fflush(stdout);
}

void capture_chunk(SampleCapture& capture, const std::vector<std::uint8_t>& chunk) {
    auto buffer = capture.lock();
    if (buffer.damaged() || !buffer->has_value()) {
        return;
    }
    std::vector<std::uint8_t>& captured = **buffer;
    const std::size_t room = captured.size() < k_capture_limit ? k_capture_limit - captured.size() : 0;
    captured.insert(captured.end(), chunk.begin(),
                    chunk.begin() + static_cast<std::ptrdiff_t>(std::min(room, chunk.size())));
}

std::uint16_t usb_id(std::string_view hex) {
    std::uint16_t value = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    return value;
}

// What is there must pass the port rule: opening /dev/ptmx makes a new pseudo-terminal, a file or
// another device is no port, and a pseudo-terminal nobody added may be a terminal in use. A port that is
// not there is left to the open, which says so.
Result<void> check_monitor_port(const NamedSerialPorts& named_ports, const std::string& port) {
    struct stat status {};
    if (disk::look_following(port.c_str(), status) != 0) {
        return {};
    }
    if (auto checked = named_ports.check(port); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return {};
}

}  // namespace

Result<void> open_serial_monitor(SerialStates states, const MonitorEvents& events, const std::string& port,
                                 std::uint32_t baud, MonitorOpen how) {
    console("Opening Serial Monitor on {} @ {}", port, baud);
    auto session = states.monitor.lock();
    if (session.damaged()) {
        return fail(std::string(k_poisoned_lock_text));
    }
    if (how != MonitorOpen::replace && session->has_value()) {
        const SerialMonitorSession& open = **session;
        if (open.port_name == port && open.baud == baud && open.monitor->is_running()) {
            return {};
        }
    }
    // A reopening is judged by the session it reopens before anything at the port is looked at.
    const bool reopening = how == MonitorOpen::same_device;
    if (reopening && (!session->has_value() || (*session)->port_name != port || (*session)->monitor->is_running())) {
        return fail(std::string(k_monitor_not_idle_text));
    }
    const auto& lost = reopening ? (*session)->device : std::nullopt;
    if (lost && !platform::serial::can_come_back(*lost)) {
        // No attempt could ever reopen it: the lost session goes with this answer, so that a page that
        // reloads starts no reconnection and the page need not close it after an open of the user's own,
        // and the port menu forgets it, so that no click opens what now holds its number.
        console("The pseudo-terminal at {} went; not reopened", port);
        states.named_ports.forget_lost_terminal(port, *lost);
        SerialMonitorSession gone = std::move(**session);
        session->reset();
        (void)engine::processes::close_serial_monitor_session(std::move(gone));
        return fail("{}{}", k_monitor_terminal_gone_text, port);
    }
    ZARN_TRY(check_monitor_port(states.named_ports, port));
    const auto listed = platform::serial::list_serial_ports();
    auto device = platform::serial::serial_device_identity(port, listed);
    if (how == MonitorOpen::only_if_idle && session->has_value()) {
        return fail(std::string(k_monitor_not_idle_text));
    }
    // Nothing there yet is left to the open, which says so.
    if (reopening && device && (!lost || !platform::serial::is_same_device_back(*lost, *device))) {
        console("Another device is at {}; not reopened", port);
        return fail("{}{}", k_monitor_other_device_text, port);
    }
    if (session->has_value() && !reopening) {
        SerialMonitorSession old = std::move(**session);
        session->reset();
        console("Closing existing monitor...");
        ZARN_TRY(engine::processes::close_serial_monitor_session(std::move(old)));
    }
    auto hold = engine::processes::try_acquire_serial_operation_lock(states.serial_operation);
    if (!hold) {
        return fail(std::string(k_monitor_busy_text));
    }
    auto capture = std::make_shared<SampleCapture>();
    auto shared_hold = std::make_shared<engine::processes::SerialOperationHold>(std::move(*hold));
    auto monitor = engine::uploader::start_serial_monitor(
        port, baud,
        [capture, feed = std::make_shared<SerialFeed>(events)](std::vector<std::uint8_t> chunk) {
            capture_chunk(*capture, chunk);
            feed->push(chunk);
        },
        // The port is released by now; with the hold given back too, an upload may follow the
        // announcement at once, before the page closes the session.
        [emit = events.emit, shared_hold](std::string reason) {
            shared_hold->release();
            log::warn("Serial port disconnected: {}", reason);
            emit("serial-disconnected", json::Value{std::move(reason)});
        });
    if (!monitor) {
        console("Failed to open monitor: {}", monitor.error().message);
        return fail(monitor.error().message);
    }
    console("Serial Monitor started successfully.");
    if (!device) {
        device = platform::serial::serial_device_identity(port, listed);
    }
    if (session->has_value()) {
        // The lost session a reopening kept; its port and hold went with the loss.
        SerialMonitorSession lost = std::move(**session);
        session->reset();
        (void)engine::processes::close_serial_monitor_session(std::move(lost));
    }
    session->emplace(SerialMonitorSession{port, std::move(*monitor), std::move(shared_hold), baud, std::move(capture),
                                          std::move(device)});
    return {};
}

Result<void> close_serial_monitor(MonitorState& monitor) {
    std::optional<SerialMonitorSession> session;
    {
        auto guard = monitor.lock();
        if (guard.damaged()) {
            return fail(std::string(k_poisoned_lock_text));
        }
        session = std::exchange(*guard, std::nullopt);
    }
    if (!session) {
        return {};
    }
    return engine::processes::close_serial_monitor_session(std::move(*session));
}

Result<json::Value> serial_monitor_state(MonitorState& monitor) {
    auto session = monitor.lock();
    if (session.damaged()) {
        return fail(std::string(k_poisoned_lock_text));
    }
    if (!session->has_value()) {
        return json::Value{};
    }
    json::Object state;
    state.set("port", json::Value{(*session)->port_name});
    state.set("baud", json::Value{(*session)->baud});
    if (!(*session)->monitor->is_running()) {
        state.set("lost", json::Value{true});
    }
    return json::Value{std::move(state)};
}

Result<void> send_serial_data(MonitorState& monitor, std::span<const std::uint8_t> bytes) {
    auto session = monitor.lock();
    if (session.damaged()) {
        return fail(std::string(k_poisoned_lock_text));
    }
    if (!session->has_value()) {
        return fail(std::string(k_monitor_not_open_text));
    }
    if (auto written = (*session)->monitor->write(bytes); !written) {
        return fail(written.error().message);
    }
    return {};
}

std::vector<records::SerialPortEntry> serial_port_entries(
    std::span<const platform::serial::SerialPort> ports) {
    std::vector<records::SerialPortEntry> entries;
    for (const platform::serial::SerialPort& port : ports) {
        const std::string description =
            port.usb ? records::serial_port_description(records::SerialPortKind::usb, usb_id(port.usb->vid),
                                                        usb_id(port.usb->pid))
                     : records::serial_port_description(records::SerialPortKind::other);
        entries.push_back({port.address, description});
    }
    return entries;
}

}  // namespace zarn::app::upload
