/*
 * Derives the marker's path from the state path and removes the entry there, passing a refusal
 * from either step on unchanged.
 */
#include "engine/pipeline/native_relink_manifests/dirty_marker_clearing.hpp"

namespace zarn::engine::pipeline {

native_relink::avr::GateResult<void> clear_retained_dirty_marker(const std::filesystem::path& state_path) {
    const auto marker = native_relink::avr::dirty_marker_path(state_path);
    if (!marker) {
        return std::unexpected(marker.error());
    }
    return native_relink::avr::remove_state_file(*marker);
}

}  // namespace zarn::engine::pipeline
