#pragma once

#include <filesystem>
#include <optional>

namespace zarn::engine::backends {

// The canonical form of `path` when it is an existing chain of real folders strictly below the
// build cache root (no link, no "..", not the root itself); none for anything else. An optional
// back end writes and reads only there.
std::optional<std::filesystem::path> resolve_in_builds_root(const std::filesystem::path& builds_root,
                                                            const std::filesystem::path& path);

}  // namespace zarn::engine::backends
