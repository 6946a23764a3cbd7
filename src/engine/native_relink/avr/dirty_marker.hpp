#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/documents/dirty_marker.hpp"
#include "engine/native_relink/avr/state_files.hpp"

// The marker a NativeRelink transaction keeps beside the committed manifest while it changes the build
// folder. Bound to the manifest's exact bytes, it proves which baseline a half-finished folder belongs
// to, and so whether the folder may be wiped.
namespace zarn::engine::native_relink::avr {

inline constexpr std::string_view k_avr_engine_contract = "zarn-native-relink-avr-release-compile-only-v2";

// "<process id>-<nanoseconds since the epoch>-<process-wide counter>".
std::string new_native_relink_run_id();

// Milliseconds since the epoch; 0 before it.
std::uint64_t unix_time_ms();

// A "prepared" marker of a transaction starting from the manifest with the given digest.
documents::NativeRelinkDirtyMarker prepared_dirty_marker(std::string run_id, std::string manifest_sha256);

GateResult<void> write_dirty_marker(const std::filesystem::path& marker_path,
                                    const documents::NativeRelinkDirtyMarker& marker);

// Sets the marker's stage and rewrites it.
GateResult<void> advance_dirty_marker_stage(const std::filesystem::path& marker_path,
                                            documents::NativeRelinkDirtyMarker& marker,
                                            std::string_view stage);

GateResult<void> check_dirty_marker_contract(const documents::NativeRelinkDirtyMarker& marker);

// None when there is no marker; the marker when it is bound to the manifest beside it; a refusal otherwise.
GateResult<std::optional<documents::NativeRelinkDirtyMarker>> check_dirty_marker(
    const std::filesystem::path& marker_path, const std::filesystem::path& manifest_path);

}  // namespace zarn::engine::native_relink::avr
