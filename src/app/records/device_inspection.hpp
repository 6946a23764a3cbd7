#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// What inspect_device takes and returns, and the entries of list_serial_ports. The inspection's
// own failures travel inside the report; the check ids, titles and texts are the inspection's.

// The argument "request" of inspect_device; members it does not define are refused.
struct InspectDeviceRequest {
    std::uint64_t request_id = 0;
    std::string fqbn;
    std::string port;

    friend bool operator==(const InspectDeviceRequest&, const InspectDeviceRequest&) = default;
};

enum class DeviceHealthOutcome { complete, partial, failed, unsupported };
enum class DeviceIdentitySource { chip_mac, session_port };
enum class CheckState { pass, warning, error, unknown };
enum class CheckCertainty { certain, hint };
enum class CheckAction { rescan_ports, show_boot_help, open_board_config };

struct DeviceHealthTarget {
    std::string requested_fqbn;
    std::string resolved_fqbn;
    std::optional<std::string> build_mcu;
    std::optional<std::uint64_t> configured_flash_bytes;
    std::optional<std::string> partition_scheme;
    std::optional<std::string> psram_mode;

    friend bool operator==(const DeviceHealthTarget&, const DeviceHealthTarget&) = default;
};

struct UsbIdentity {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::optional<std::string> serial_id;

    friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

struct ObservedDevice {
    std::optional<std::string> device_id;
    DeviceIdentitySource identity_source = DeviceIdentitySource::session_port;
    std::optional<std::string> chip;
    std::optional<std::string> revision;
    std::optional<std::string> mac;
    std::optional<std::string> mac_suffix;
    std::string port_before;
    std::optional<std::string> port_after;
    std::optional<UsbIdentity> usb;  // null when the device was not identified over USB

    friend bool operator==(const ObservedDevice&, const ObservedDevice&) = default;
};

struct DeviceMemory {
    std::optional<std::uint64_t> flash_bytes;
    std::optional<std::uint64_t> psram_bytes;

    friend bool operator==(const DeviceMemory&, const DeviceMemory&) = default;
};

// One check of the report; evidence and action are left out when absent.
struct DeviceHealthCheck {
    std::string id;
    CheckState state = CheckState::unknown;
    CheckCertainty certainty = CheckCertainty::hint;
    std::string title;
    std::optional<std::string> evidence;
    std::optional<CheckAction> action;

    friend bool operator==(const DeviceHealthCheck&, const DeviceHealthCheck&) = default;
};

inline constexpr std::uint8_t k_device_health_report_schema_version = 1;

// The result of inspect_device; every member is written, absent values as null.
struct DeviceHealthReport {
    std::uint8_t schema_version = k_device_health_report_schema_version;
    std::uint64_t request_id = 0;
    DeviceHealthOutcome outcome = DeviceHealthOutcome::failed;
    std::string observed_at;
    std::uint64_t duration_ms = 0;
    DeviceHealthTarget target;
    ObservedDevice device;
    DeviceMemory memory;
    std::vector<DeviceHealthCheck> checks;

    friend bool operator==(const DeviceHealthReport&, const DeviceHealthReport&) = default;
};

// One element of the list_serial_ports result.
struct SerialPortEntry {
    std::string port_name;
    std::string description;

    friend bool operator==(const SerialPortEntry&, const SerialPortEntry&) = default;
};

enum class SerialPortKind { usb, pci, bluetooth, other };

// "USB Serial (VID:1a86 PID:7523)" for a USB port (ids as four lower-case hex digits), "PCI
// Serial", "Bluetooth Serial" or "Unknown Serial"; the ids matter only for a USB port.
std::string serial_port_description(SerialPortKind kind, std::uint16_t vid = 0, std::uint16_t pid = 0);

const json::Record<InspectDeviceRequest>& json_record(json::Tag<InspectDeviceRequest>);
const json::Enumeration<DeviceHealthOutcome>& json_enumeration(json::Tag<DeviceHealthOutcome>);
const json::Enumeration<DeviceIdentitySource>& json_enumeration(json::Tag<DeviceIdentitySource>);
const json::Enumeration<CheckState>& json_enumeration(json::Tag<CheckState>);
const json::Enumeration<CheckCertainty>& json_enumeration(json::Tag<CheckCertainty>);
const json::Enumeration<CheckAction>& json_enumeration(json::Tag<CheckAction>);
const json::Record<DeviceHealthTarget>& json_record(json::Tag<DeviceHealthTarget>);
const json::Record<UsbIdentity>& json_record(json::Tag<UsbIdentity>);
const json::Record<ObservedDevice>& json_record(json::Tag<ObservedDevice>);
const json::Record<DeviceMemory>& json_record(json::Tag<DeviceMemory>);
const json::Record<DeviceHealthCheck>& json_record(json::Tag<DeviceHealthCheck>);
const json::Record<DeviceHealthReport>& json_record(json::Tag<DeviceHealthReport>);
const json::Record<SerialPortEntry>& json_record(json::Tag<SerialPortEntry>);

}  // namespace zarn::app::records
