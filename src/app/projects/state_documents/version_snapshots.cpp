/*
 * Describes how the five snapshot types map to JSON, one json_record overload per type, with the
 * json::Tag argument picking the overload. Each overload builds its record once, in a
 * function-local static, and returns a reference that stays valid until the program ends. A
 * firmware record holds partition and artifact snapshots, so those two descriptions also shape the
 * firmware JSON.
 */
#include "app/projects/state_documents/version_snapshots.hpp"

namespace zarn::app::projects::state_documents {

using json::member;

namespace {

// Passed for each member that JSON may omit; a member listed without it takes the default options.
constexpr json::MemberOptions k_optional{.presence = json::Presence::optional};

}  // namespace

const json::Record<PartitionSnapshot>& json_record(json::Tag<PartitionSnapshot>) {
    static const json::Record<PartitionSnapshot> record{
        "PartitionSnapshot",
        {member<&PartitionSnapshot::path>("path"), member<&PartitionSnapshot::sha256>("sha256")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<FirmwareArtifactSnapshot>& json_record(json::Tag<FirmwareArtifactSnapshot>) {
    using Artifact = FirmwareArtifactSnapshot;
    // Only flashAddress may be missing here; path, role, size and sha256 are listed without
    // k_optional.
    static const json::Record<Artifact> record{
        "FirmwareArtifactSnapshot",
        {member<&Artifact::path>("path"), member<&Artifact::role>("role"),
         member<&Artifact::flash_address>("flashAddress", k_optional), member<&Artifact::size>("size"),
         member<&Artifact::sha256>("sha256")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<FirmwareSnapshot>& json_record(json::Tag<FirmwareSnapshot>) {
    using Firmware = FirmwareSnapshot;
    static const json::Record<Firmware> record{
        "FirmwareSnapshot",
        {member<&Firmware::build_directory>("buildDirectory"),
         member<&Firmware::manifest_path>("manifestPath"),
         member<&Firmware::manifest_sha256>("manifestSha256"),
         member<&Firmware::partition>("partition", k_optional), member<&Firmware::artifacts>("artifacts")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<DeviceSnapshot>& json_record(json::Tag<DeviceSnapshot>) {
    using Device = DeviceSnapshot;
    // All four members are optional, so an empty object is accepted.
    static const json::Record<Device> record{
        "DeviceSnapshot",
        {member<&Device::chip>("chip", k_optional), member<&Device::revision>("revision", k_optional),
         member<&Device::flash_bytes>("flashBytes", k_optional),
         member<&Device::psram_bytes>("psramBytes", k_optional)},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

const json::Record<ResourceSnapshot>& json_record(json::Tag<ResourceSnapshot>) {
    using Resources = ResourceSnapshot;
    // The four byte counts carry k_optional, while linkerMap does not, although its field is a
    // std::optional too. Keep that difference: the header sets linkerMap apart as the one member
    // an array may leave off.
    static const json::Record<Resources> record{
        "ResourceSnapshot",
        {member<&Resources::flash_used_bytes>("flashUsedBytes", k_optional),
         member<&Resources::flash_max_bytes>("flashMaxBytes", k_optional),
         member<&Resources::ram_used_bytes>("ramUsedBytes", k_optional),
         member<&Resources::ram_max_bytes>("ramMaxBytes", k_optional),
         member<&Resources::warning_count>("warningCount"), member<&Resources::linker_map>("linkerMap")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

}  // namespace zarn::app::projects::state_documents
