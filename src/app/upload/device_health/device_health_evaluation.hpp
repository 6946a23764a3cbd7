#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/upload/device_health/device_health_report.hpp"
#include "engine/uploader/esp32_probe.hpp"

namespace zarn::app::upload {

// The family of a chip name or build.mcu: "esp32", or "esp32" with a c, h, p or s variant and its number
// ("ESP32-S3 (QFN56)" gives esp32s3); nothing without "esp32".
std::optional<std::string> esp32_chip_family(std::string_view chip);

// "4 MB" for whole MiB, "2 KB" for whole KiB, else "1536 B" (powers of two).
std::string format_byte_size(std::uint64_t bytes);

// One fixed message for a probe failure, chosen by its keywords; the failure text itself is never shown.
std::string_view classify_serial_error(std::string_view failure);

// The four checks (handshake, chip, Flash, PSRAM) of one probe against the board configuration, or the
// failed handshake with three unconfirmed checks when the probe produced no report. `request` is trimmed.
DeviceHealthReport check_esp32_device_health(const engine::uploader::Esp32ProbeOutcome& outcome,
                                             const InspectDeviceRequest& request,
                                             const std::string& resolved_fqbn,
                                             InspectionClock::time_point start,
                                             const DeviceBoardProperties& board);

}  // namespace zarn::app::upload
