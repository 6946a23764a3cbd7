/*
 * Supplies the JSON tables for the device inspection request, its report and the serial port list,
 * and builds the text that describes a serial port. The report table refers to the target, device,
 * memory and check records, which in turn use the enumeration tables for their fixed words. Each
 * table is a function-local static that is built on first call and then only read. The request
 * refuses unknown members; the other records here do not ask for that.
 */
#include "app/records/device_inspection.hpp"

#include <fmt/format.h>

#include "app/records/member_options.hpp"

namespace zarn::app::records {

using json::member;

namespace {

// Leaves the key out when the value is none, whereas the k_optional members of the report appear
// as null.
constexpr json::MemberOptions k_omitted{.none = json::NoneForm::omitted};

}  // namespace

// The ids are read only in the usb case, so callers may leave them at their zero defaults for the
// other kinds.
std::string serial_port_description(SerialPortKind kind, std::uint16_t vid, std::uint16_t pid) {
    switch (kind) {
        case SerialPortKind::usb:
            // 04x pads with zeros to four lower-case hex digits, so a vid of 0x43 is shown as 0043
            // and 0x1A86 as 1a86. A USB port with both ids left at zero reads VID:0000 PID:0000.
            return fmt::format("USB Serial (VID:{:04x} PID:{:04x})", vid, pid);
        case SerialPortKind::pci:
            return "PCI Serial";
        case SerialPortKind::bluetooth:
            return "Bluetooth Serial";
        // Leaves the switch for the shared return below. With no default label, a compiler that
        // warns about unhandled enumerators can point here when a kind is added.
        case SerialPortKind::other:
            break;
    }
    return "Unknown Serial";
}

const json::Record<InspectDeviceRequest>& json_record(json::Tag<InspectDeviceRequest>) {
    using Request = InspectDeviceRequest;
    // Rejecting unknown members means a misspelt key such as request_id makes the read fail
    // instead of being skipped.
    static const json::Record<Request> record{
        "InspectDeviceRequest",
        {member<&Request::request_id>("requestId"), member<&Request::fqbn>("fqbn"),
         member<&Request::port>("port")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Enumeration<DeviceHealthOutcome>& json_enumeration(json::Tag<DeviceHealthOutcome>) {
    using Outcome = DeviceHealthOutcome;
    // Each enumerator is paired by hand with its text, so a new outcome needs an entry here as
    // well as in the enum.
    static const json::Enumeration<Outcome> enumeration{"DeviceHealthOutcome",
                                                        {{Outcome::complete, "complete"},
                                                         {Outcome::partial, "partial"},
                                                         {Outcome::failed, "failed"},
                                                         {Outcome::unsupported, "unsupported"}}};
    return enumeration;
}

const json::Enumeration<DeviceIdentitySource>& json_enumeration(json::Tag<DeviceIdentitySource>) {
    using Source = DeviceIdentitySource;
    // These words are hyphenated, while the CheckAction words use underscores; the text must match
    // exactly, so chip_mac is not a substitute for chip-mac.
    static const json::Enumeration<Source> enumeration{
        "DeviceIdentitySource", {{Source::chip_mac, "chip-mac"}, {Source::session_port, "session-port"}}};
    return enumeration;
}

const json::Enumeration<CheckState>& json_enumeration(json::Tag<CheckState>) {
    static const json::Enumeration<CheckState> enumeration{"CheckState",
                                                           {{CheckState::pass, "pass"},
                                                            {CheckState::warning, "warning"},
                                                            {CheckState::error, "error"},
                                                            {CheckState::unknown, "unknown"}}};
    return enumeration;
}

const json::Enumeration<CheckCertainty>& json_enumeration(json::Tag<CheckCertainty>) {
    static const json::Enumeration<CheckCertainty> enumeration{
        "CheckCertainty", {{CheckCertainty::certain, "certain"}, {CheckCertainty::hint, "hint"}}};
    return enumeration;
}

const json::Enumeration<CheckAction>& json_enumeration(json::Tag<CheckAction>) {
    // These are identifiers for the receiver to act on, not text to show, so renaming one breaks
    // whoever compares against it.
    static const json::Enumeration<CheckAction> enumeration{
        "CheckAction",
        {{CheckAction::rescan_ports, "rescan_ports"},
         {CheckAction::show_boot_help, "show_boot_help"},
         {CheckAction::open_board_config, "open_board_config"}}};
    return enumeration;
}

const json::Record<DeviceHealthTarget>& json_record(json::Tag<DeviceHealthTarget>) {
    using Target = DeviceHealthTarget;
    // The two fqbn members are plain strings and always have a value. The other four can be
    // unknown and are then written as null, so an unknown flash size stays distinct from a size of
    // 0 bytes.
    static const json::Record<Target> record{
        "DeviceHealthTarget",
        {member<&Target::requested_fqbn>("requestedFqbn"), member<&Target::resolved_fqbn>("resolvedFqbn"),
         member<&Target::build_mcu>("buildMcu", k_optional),
         member<&Target::configured_flash_bytes>("configuredFlashBytes", k_optional),
         member<&Target::partition_scheme>("partitionScheme", k_optional),
         member<&Target::psram_mode>("psramMode", k_optional)}};
    return record;
}

const json::Record<UsbIdentity>& json_record(json::Tag<UsbIdentity>) {
    // vid and pid travel as JSON numbers, not as hex text: 0x1a86 is written as 6790.
    // serial_port_description is what produces the hex form.
    static const json::Record<UsbIdentity> record{
        "UsbIdentity",
        {member<&UsbIdentity::vid>("vid"), member<&UsbIdentity::pid>("pid"),
         member<&UsbIdentity::serial_id>("serialId", k_optional)}};
    return record;
}

const json::Record<ObservedDevice>& json_record(json::Tag<ObservedDevice>) {
    using Device = ObservedDevice;
    // identitySource and portBefore are the two members that always hold a value. usb nests a
    // whole UsbIdentity or is null, so a reader must test it before looking at vid.
    static const json::Record<Device> record{
        "ObservedDevice",
        {member<&Device::device_id>("deviceId", k_optional),
         member<&Device::identity_source>("identitySource"), member<&Device::chip>("chip", k_optional),
         member<&Device::revision>("revision", k_optional), member<&Device::mac>("mac", k_optional),
         member<&Device::mac_suffix>("macSuffix", k_optional), member<&Device::port_before>("portBefore"),
         member<&Device::port_after>("portAfter", k_optional), member<&Device::usb>("usb", k_optional)}};
    return record;
}

const json::Record<DeviceMemory>& json_record(json::Tag<DeviceMemory>) {
    static const json::Record<DeviceMemory> record{
        "DeviceMemory",
        {member<&DeviceMemory::flash_bytes>("flashBytes", k_optional),
         member<&DeviceMemory::psram_bytes>("psramBytes", k_optional)}};
    return record;
}

const json::Record<DeviceHealthCheck>& json_record(json::Tag<DeviceHealthCheck>) {
    using Check = DeviceHealthCheck;
    // evidence and action use k_omitted, so a check without them has just four keys: id, state,
    // certainty and title.
    static const json::Record<Check> record{
        "DeviceHealthCheck",
        {member<&Check::id>("id"), member<&Check::state>("state"), member<&Check::certainty>("certainty"),
         member<&Check::title>("title"), member<&Check::evidence>("evidence", k_omitted),
         member<&Check::action>("action", k_omitted)}};
    return record;
}

const json::Record<DeviceHealthReport>& json_record(json::Tag<DeviceHealthReport>) {
    using Report = DeviceHealthReport;
    // No member of the report itself is optional. An inspection that found nothing still writes
    // target, device and memory as objects, with the nulls inside them, and checks as an empty
    // array.
    static const json::Record<Report> record{
        "DeviceHealthReport",
        {member<&Report::schema_version>("schemaVersion"), member<&Report::request_id>("requestId"),
         member<&Report::outcome>("outcome"), member<&Report::observed_at>("observedAt"),
         member<&Report::duration_ms>("durationMs"), member<&Report::target>("target"),
         member<&Report::device>("device"), member<&Report::memory>("memory"),
         member<&Report::checks>("checks")}};
    return record;
}

const json::Record<SerialPortEntry>& json_record(json::Tag<SerialPortEntry>) {
    // port_name is in snake_case, unlike the camelCase keys of the report records.
    static const json::Record<SerialPortEntry> record{"SerialPortEntry",
                                                      {member<&SerialPortEntry::port_name>("port_name"),
                                                       member<&SerialPortEntry::description>("description")}};
    return record;
}

}  // namespace zarn::app::records
