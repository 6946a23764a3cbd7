#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command_bodies.hpp"
#include "app/upload/serial_monitor/serial_feed.hpp"
#include "app/records/device_inspection.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "engine/processes/monitor_session.hpp"
#include "app/upload/serial_monitor/named_serial_ports.hpp"
#include "platform/serial/port_enumeration.hpp"

namespace zarn::app::upload {

// The serial monitor commands: at most one open monitor, kept in `MonitorState` with its hold on the serial
// operation lock, so that uploads and device checks stay off every port while it runs. Received bytes go
// to every window as "serial-data" (an array of byte values) through a bounded `SerialFeed`; a lost port
// gives its port and its hold back and is announced once as "serial-disconnected". Failures are the texts
// the page shows.

inline constexpr std::string_view k_poisoned_lock_text = "poisoned lock: another task failed inside";
inline constexpr std::string_view k_monitor_not_idle_text = "串口会话已断开或其他设备正在使用，未切换设备";
inline constexpr std::string_view k_monitor_busy_text =
    "串口监视器未打开：真机体检、上传或另一串口监视器操作正在进行";
inline constexpr std::string_view k_monitor_not_open_text = "Monitor not open";
// The start of the refusal to reopen a lost port where another device is now; the port follows.
inline constexpr std::string_view k_monitor_other_device_text = "串口上已是另一台设备，不是断开的开发板，未自动打开，也未向它发送任何数据：";
// The start of the refusal to reopen a lost pseudo-terminal: one that went never comes back, and its number
// may go to the next program that asks, so only the user's add brings the port back; the port follows. The
// lost session ends with it, and the port menu forgets the port.
inline constexpr std::string_view k_monitor_terminal_gone_text =
    "断开的是一个伪终端：它不会再回来，它的编号可能已交给另一个程序；未重新打开，也未向它发送任何数据，并已从串口菜单移除：";

// How an open treats the session already there.
enum class MonitorOpen {
    // Any session is closed and the port opened anew.
    replace,
    // The session running on the same port and baud rate is kept; anything else is refused.
    only_if_idle,
    // The session that lost this port is reopened only on the device it had, and stays until that open
    // succeeds, so that every attempt compares with the lost device; a lost pseudo-terminal is never
    // reopened (see `is_same_device_back`): its session ends with the first attempt, and the port menu
    // forgets it.
    same_device,
};

// The application states the serial commands share; all outlive every command.
struct SerialStates {
    engine::processes::MonitorState& monitor;
    engine::processes::SerialOperationLock& serial_operation;
    NamedSerialPorts& named_ports;
};

// Opens the monitor on `port` (a port by `NamedSerialPorts::check`) as `how` says.
Result<void> open_serial_monitor(SerialStates states, const MonitorEvents& events, const std::string& port,
                                 std::uint32_t baud, MonitorOpen how = MonitorOpen::replace);

// Closes the open monitor, if any.
Result<void> close_serial_monitor(engine::processes::MonitorState& monitor);

// The monitor as the core has it, for a page that starts without knowing: {port, baud} while one runs,
// {port, baud, lost: true} when its port went and no close came since, else null.
Result<json::Value> serial_monitor_state(engine::processes::MonitorState& monitor);

// Writes the bytes unchanged to the open monitor's port.
Result<void> send_serial_data(engine::processes::MonitorState& monitor, std::span<const std::uint8_t> bytes);

// "USB Serial (VID:1a86 PID:7523)" for USB ports, else "Unknown Serial".
std::vector<records::SerialPortEntry> serial_port_entries(
    std::span<const platform::serial::SerialPort> ports);

struct SerialSampleRequest {
    std::string port;
    std::uint32_t baud = 0;
    std::optional<std::string> text;  // sent after the capture starts
    std::uint64_t wait_ms = 0;
};

// What the open monitor received within `wait_ms` (100 to 3000), optionally after sending a short text:
// {baud, observedMs, port, receivedBytes, sentBytes, text, truncated}, at most 4096 bytes.
Result<json::Value> ai_serial_sample(engine::processes::MonitorState& monitor,
                                     const SerialSampleRequest& request);

// open_serial_monitor, close_serial_monitor, serial_monitor_state, send_serial_data, list_serial_ports and
// ai_serial_sample.
dispatch::CommandBodies serial_command_bodies(SerialStates states);

}  // namespace zarn::app::upload
