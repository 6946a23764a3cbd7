#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/native_relink/gate_error.hpp"

// The files that hold a NativeRelink state beside its build: the manifest, its source backup and
// the dirty marker of an unfinished transaction.
namespace zarn::engine::native_relink::avr {

template <class T>
using GateResult = std::expected<T, NativeRelinkGateError>;

// The refusal of a gate check, for `return refuse(...)`.
inline std::unexpected<NativeRelinkGateError> refuse(NativeRelinkGateCode code, std::string detail) {
    return std::unexpected(NativeRelinkGateError{code, std::move(detail)});
}

// "<state file name>.dirty" beside the state file.
GateResult<std::filesystem::path> dirty_marker_path(const std::filesystem::path& state_path);

// Removes an ordinary state file; an absent one counts as removed. A folder or link is refused.
GateResult<void> remove_state_file(const std::filesystem::path& path);

// Removes the source backup, then the manifest, stopping at the first failure.
GateResult<void> remove_state_file_pair(const std::filesystem::path& manifest,
                                        const std::filesystem::path& source_backup);

}  // namespace zarn::engine::native_relink::avr
