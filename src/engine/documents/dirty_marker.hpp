#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/codec.hpp"

// The markers the AVR and SAMD NativeRelink transactions keep beside their state files while a
// transaction runs. Both have the same members and refuse unknown keys; only their record names
// differ.
namespace zarn::engine::documents {

// A marker file is read only when it holds 1 byte to 64 KiB.
inline constexpr std::size_t k_dirty_marker_max_bytes = 64 * 1024;

enum class DirtyMarkerOwner { native_relink, samd };

template <DirtyMarkerOwner Owner>
struct DirtyMarker {
    std::uint32_t schema_version = 0;
    std::string engine_contract;
    std::string run_id;
    std::string previous_manifest_sha256;  // binds the marker to the manifest committed before
    std::string stage;                     // "prepared", then the step reached; any text reads
    json::uint128 started_unix_ms = 0;
    friend bool operator==(const DirtyMarker&, const DirtyMarker&) = default;
};

using NativeRelinkDirtyMarker = DirtyMarker<DirtyMarkerOwner::native_relink>;
using SamdDirtyMarker = DirtyMarker<DirtyMarkerOwner::samd>;

const json::Record<NativeRelinkDirtyMarker>& json_record(json::Tag<NativeRelinkDirtyMarker>);
const json::Record<SamdDirtyMarker>& json_record(json::Tag<SamdDirtyMarker>);

Result<NativeRelinkDirtyMarker> deserialize_native_relink_dirty_marker(std::string_view text);
Result<SamdDirtyMarker> deserialize_samd_dirty_marker(std::string_view text);

}  // namespace zarn::engine::documents
