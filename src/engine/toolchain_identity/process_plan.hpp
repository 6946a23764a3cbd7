#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/toolchain_identity/tool_dependencies.hpp"

namespace zarn::engine::toolchain_identity {

// The fingerprint (64 hex digits) of the toolchain a board's builds run: its scope and every selected
// tool with its place below the root. None for a result that is not resolved, an empty tool list or a
// tool root without a portable relative text.
std::optional<std::string> process_toolchain_plan(const std::filesystem::path& root,
                                                  const PlatformToolDependencies& dependencies);

// The same fingerprint with `scope` in place of the result's own: the plan another board on the same
// tools would have.
std::optional<std::string> process_toolchain_plan_for_scope(const std::filesystem::path& root,
                                                            const PlatformToolDependencies& dependencies,
                                                            std::string_view scope);

// The fingerprint of the selected tools alone, which every board built by them shares.
std::optional<std::string> shared_toolchain_plan(const std::filesystem::path& root,
                                                 const PlatformToolDependencies& dependencies);

}  // namespace zarn::engine::toolchain_identity
