#pragma once

#include <filesystem>
#include <string>

#include "app/dispatch/command_bodies.hpp"
#include "app/upload/device_health/device_health_report.hpp"
#include "app/upload/serial_monitor/named_serial_ports.hpp"
#include "base/error/error.hpp"
#include "engine/processes/monitor_session.hpp"

namespace zarn::app::upload {

// The platform properties of a resolved target, as the device check compares them; nothing is written.
Result<engine::platform_config::PlatformPropertyMap> resolve_device_board_properties(
    dispatch::CommandContext& context, const std::filesystem::path& root,
    const engine::fqbn::BoardTarget& board);

// The device check: resolves the project's target, reads what its board configuration promises and, for
// an ESP32 target, asks the chip on the port through esptool's read-only flash-id (at most 15 seconds,
// under the serial operation lock) and compares. Every outcome is a report; raw tool and device output
// never reaches it.
DeviceHealthReport inspect_device(dispatch::CommandContext& context,
                                  engine::processes::SerialOperationLock& serial_operation,
                                  const NamedSerialPorts& named_ports, const InspectDeviceRequest& request);

// inspect_device.
dispatch::CommandBodies device_command_bodies(engine::processes::SerialOperationLock& serial_operation,
                                              const NamedSerialPorts& named_ports);

}  // namespace zarn::app::upload
