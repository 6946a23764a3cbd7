#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zarn::engine::toolchain_identity {

// Files and folders ordered by comparing path components in turn; a repeated insert changes nothing.
using PathSet = std::set<std::filesystem::path>;

// Host texts that identity streams and stored identities record: the real system the build runs on.
inline constexpr std::string_view k_host_os = "linux";
std::string_view host_arch();

// Exactly one ordinary path component equal to the whole text: not empty, ".", ".." or anything
// holding a separator.
bool is_single_path_component(std::string_view text);

// The portable form of a path below the toolchain root: "/" separated, ordinary components only,
// valid UTF-8, at most 16384 bytes; none for the root itself or anything outside it.
std::optional<std::string> root_relative_path_text(const std::filesystem::path& root,
                                                   const std::filesystem::path& path);

// True when `text` is exactly what `root_relative_path_text` gives for some path below a root.
bool is_root_relative_path_text(std::string_view text);

// The canonical path, or none.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The upstream name of a known mirror version folder ("3.3.6-cn" → "3.3.6"); others unchanged.
std::string_view canonical_mirror_component(std::string_view component);

}  // namespace zarn::engine::toolchain_identity
