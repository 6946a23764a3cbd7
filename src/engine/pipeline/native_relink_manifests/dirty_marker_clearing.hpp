#pragma once

#include <filesystem>

#include "engine/native_relink/avr/state_files.hpp"

namespace zarn::engine::pipeline {

// Removes the dirty marker a clean baseline leaves behind once the state file beside it is
// committed; the marker path's or the removal's refusal otherwise (a folder in its place stays).
native_relink::avr::GateResult<void> clear_retained_dirty_marker(const std::filesystem::path& state_path);

}  // namespace zarn::engine::pipeline
