#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "app/forge/route_decision/native_relink_adapter.hpp"

namespace zarn::app::forge {

// The target a NativeRelink folder must claim; the texts arrive trimmed, the FQBN canonical.
struct NativeRelinkTarget {
    std::string fqbn{};
    std::string core_version{};
    std::string cli_version{};
    std::string toolchain_key{};
};

enum class NativeRelinkRootStatus { qualified, absent, too_many_entries, unreadable };

// The folder's certificate is a NativeRelink one and its report names this target and adapter row.
// Digests are left to the full evaluation.
bool has_native_relink_local_qualification(const std::filesystem::path& folder,
                                           const NativeRelinkTarget& target,
                                           const NativeRelinkAdapter& adapter);

// Whether the root holds a folder claiming the target; more than `entry_limit` entries do not decide.
NativeRelinkRootStatus probe_native_relink_qualification_root(const std::filesystem::path& root,
                                                              const std::filesystem::path& canonical_root,
                                                              const NativeRelinkTarget& target,
                                                              const NativeRelinkAdapter& adapter,
                                                              std::size_t entry_limit);

// The folder to evaluate: the one opened by its binding digest, else the first folder of the root that
// claims the target within the root's entry limit.
std::optional<std::filesystem::path> resolve_native_relink_qualification_folder(
    const std::optional<std::filesystem::path>& named_folder, const std::filesystem::path& root,
    const std::filesystem::path& canonical_root, const NativeRelinkTarget& target,
    const NativeRelinkAdapter& adapter, bool portable);

}  // namespace zarn::app::forge
