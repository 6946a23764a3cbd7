#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "engine/documents/linker_map_summary.hpp"

namespace zarn::app::projects::state_documents {

// The firmware, device and resource parts of a last working version. Every record here refuses
// unknown members; optional members still need their element in the array form.

// The partition table kept with an ESP32 firmware.
struct PartitionSnapshot {
    std::string path;
    std::string sha256;

    friend bool operator==(const PartitionSnapshot&, const PartitionSnapshot&) = default;
};

// One firmware file kept in the version folder.
struct FirmwareArtifactSnapshot {
    std::string path;
    std::string role;
    std::optional<std::string> flash_address;
    std::uint64_t size = 0;
    std::string sha256;

    friend bool operator==(const FirmwareArtifactSnapshot&, const FirmwareArtifactSnapshot&) = default;
};

// The kept copy of the build's firmware; paths relative to the version folder, forward slashes.
struct FirmwareSnapshot {
    std::string build_directory;
    std::string manifest_path;
    std::string manifest_sha256;
    std::optional<PartitionSnapshot> partition;
    std::vector<FirmwareArtifactSnapshot> artifacts;

    friend bool operator==(const FirmwareSnapshot&, const FirmwareSnapshot&) = default;
};

// What the device reported about itself during the upload; `{}` is a device that reported nothing.
struct DeviceSnapshot {
    std::optional<std::string> chip;
    std::optional<std::string> revision;
    std::optional<std::uint64_t> flash_bytes;
    std::optional<std::uint64_t> psram_bytes;

    friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

// Program-storage and RAM use of the build; only `linkerMap` may be left off an array.
struct ResourceSnapshot {
    std::optional<std::uint64_t> flash_used_bytes;
    std::optional<std::uint64_t> flash_max_bytes;
    std::optional<std::uint64_t> ram_used_bytes;
    std::optional<std::uint64_t> ram_max_bytes;
    std::uint32_t warning_count = 0;
    std::optional<engine::documents::LinkerMapSummary> linker_map;

    friend bool operator==(const ResourceSnapshot&, const ResourceSnapshot&) = default;
};

const json::Record<PartitionSnapshot>& json_record(json::Tag<PartitionSnapshot>);
const json::Record<FirmwareArtifactSnapshot>& json_record(json::Tag<FirmwareArtifactSnapshot>);
const json::Record<FirmwareSnapshot>& json_record(json::Tag<FirmwareSnapshot>);
const json::Record<DeviceSnapshot>& json_record(json::Tag<DeviceSnapshot>);
const json::Record<ResourceSnapshot>& json_record(json::Tag<ResourceSnapshot>);

}  // namespace zarn::app::projects::state_documents
