#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/device_inspection.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/platform_config/properties_file.hpp"

namespace zarn::app::upload {

// The device check's report and the board configuration it compares against. Every text taken from a
// device, a tool or a board configuration is sanitized before it reaches the report.

using records::CheckAction;
using records::CheckCertainty;
using records::CheckState;
using records::DeviceHealthCheck;
using records::DeviceHealthOutcome;
using records::DeviceHealthReport;
using records::DeviceMemory;
using records::InspectDeviceRequest;
using records::ObservedDevice;

enum class PsramIntent { disabled, enabled, undetermined };

// What the selected board configuration promises about the chip.
struct DeviceBoardProperties {
    std::optional<std::uint64_t> configured_flash_bytes;
    std::optional<std::string> build_mcu;
    std::optional<std::string> raw_flash_size;  // shown only in one evidence line
    std::optional<std::string> partition_scheme;
    std::optional<std::string> psram_mode;
    PsramIntent psram_intent = PsramIntent::undetermined;

    friend bool operator==(const DeviceBoardProperties&, const DeviceBoardProperties&) = default;
};

// Drops control characters (below U+0020 and U+007F to U+009F), trims white space and keeps at most
// `max_characters` characters; nothing when nothing is left.
std::optional<std::string> sanitize_device_text(std::string_view text, std::size_t max_characters);

// A property through `sanitize_device_text`; nothing when the key is missing.
std::optional<std::string> sanitized_board_property(
    const engine::platform_config::PlatformPropertyMap& properties, std::string_view key,
    std::size_t max_characters);

// build.flash_size as bytes: "4MB", "4 MiB", "4_mb", "0x400000" (units are powers of two, no unit means
// bytes); nothing for zero, overflow or anything unreadable.
std::optional<std::uint64_t> parse_board_flash_size(std::string_view text);

// The chip, Flash, partition and PSRAM promises of a resolved target; a "psram" option of the FQBN
// overrides build.defines.
DeviceBoardProperties read_device_board_properties(
    const engine::fqbn::BoardTarget& resolved,
    const engine::platform_config::PlatformPropertyMap& properties);

// The request with its FQBN and port trimmed: done once where the request arrives; the reports below
// quote the request as given to them.
InspectDeviceRequest trim_inspect_request(InspectDeviceRequest request);

DeviceHealthCheck new_health_check(std::string id, CheckState state, CheckCertainty certainty,
                                   std::string title, std::optional<std::string> evidence,
                                   std::optional<CheckAction> action);

// A device known only by the port it was asked on.
ObservedDevice port_only_device(const std::string& port);

using InspectionClock = std::chrono::steady_clock;

DeviceHealthReport build_device_health_report(const InspectDeviceRequest& request, std::string resolved_fqbn,
                                              DeviceHealthOutcome outcome, InspectionClock::time_point start,
                                              const DeviceBoardProperties& board, ObservedDevice device,
                                              DeviceMemory memory, std::vector<DeviceHealthCheck> checks);

// One failed check before the probe: outcome "failed", empty board and memory.
DeviceHealthReport device_error_report(const InspectDeviceRequest& request,
                                       std::optional<std::string> resolved_fqbn,
                                       InspectionClock::time_point start, std::string check_id,
                                       std::string title, std::string_view evidence,
                                       std::optional<CheckAction> action);

// A target the check does not examine: outcome "unsupported".
DeviceHealthReport unsupported_target_report(const InspectDeviceRequest& request, std::string resolved_fqbn,
                                             InspectionClock::time_point start);

// The failed check followed by the three checks it left unconfirmed: outcome "failed".
DeviceHealthReport unconfirmed_checks_report(const InspectDeviceRequest& request, std::string resolved_fqbn,
                                             const DeviceBoardProperties& board,
                                             InspectionClock::time_point start, std::string check_id,
                                             std::string title, std::string_view evidence,
                                             std::optional<CheckAction> action);

}  // namespace zarn::app::upload
