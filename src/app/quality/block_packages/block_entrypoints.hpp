#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/quality/block_packages/block_findings.hpp"
#include "app/records/block_package_manifest.hpp"

namespace zarn::app::quality {

// Whether `path` names a data file the entrypoint `name` may load: a ".json" file for "blocks" and
// "generator", an ".xml" or ".json" file for "toolbox" (extension in any ASCII case). Scripts and
// every other entrypoint name are refused.
bool entrypoint_kind_of(std::string_view name, std::string_view path);

// The three entrypoint files found in a package folder (full paths).
struct DiscoveredBlockEntrypoints {
    std::optional<std::filesystem::path> blocks;
    std::optional<std::filesystem::path> generator;
    std::optional<std::filesystem::path> toolbox;
};

// Finds the entrypoint files: the declared path only when the manifest declares one, else the
// first default candidate that is an ordinary file. Appends "legacy-layout" (info) when a package
// without manifest has any, and a warning per slot left empty. Reads no file contents.
DiscoveredBlockEntrypoints discover_block_entrypoints(const std::filesystem::path& package_root,
                                                      const records::BlockPackageManifest* manifest,
                                                      BlockFindings& findings);

// The entrypoint file below `package_root`: the `declared` package-relative path when given (it must
// stay in the package), else the first of `defaults`; none unless it is an ordinary file.
std::optional<std::filesystem::path> find_package_entrypoint(const std::filesystem::path& package_root,
                                                             const std::optional<std::string>& declared,
                                                             std::span<const std::string_view> defaults);

// The path as text (invalid units as U+FFFD) with backslashes turned into '/' and ASCII letters
// lower-cased: the key that recognises one package folder once.
std::string format_path_with_slashes(const std::filesystem::path& path);

}  // namespace zarn::app::quality
