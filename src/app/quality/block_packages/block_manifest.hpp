#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/quality/block_packages/block_findings.hpp"
#include "app/records/block_package_manifest.hpp"
#include "base/json/value.hpp"

// The manifest "zarn-blocks.json" of a declarative block package and its schema 2 rules.
namespace zarn::app::quality {

inline constexpr std::string_view k_block_manifest_file_name = "zarn-blocks.json";

struct LoadedBlockManifest {
    // Absent when the file is missing, cannot be read or converted, or any finding is an error.
    std::optional<records::BlockPackageManifest> manifest;
    BlockFindings findings;
};

// Reads and checks `package_root`/zarn-blocks.json; `expected_id` is compared with its id exactly.
LoadedBlockManifest load_block_package_manifest(const std::filesystem::path& package_root,
                                                std::string_view expected_id);

// The package-level rules of a schema 2 manifest, then every block's metadata rules.
void validate_v2_package_manifest(const std::filesystem::path& package_root, const json::Value& root,
                                  const records::BlockPackageManifest& manifest, BlockFindings& findings);

// The machine metadata rules of one schema 2 block; `declared_headers` are the header names the
// package-level dependencies declare.
void validate_v2_block_metadata(const std::filesystem::path& package_root,
                                const records::BlockManifestEntry& block,
                                const std::set<std::string, std::less<>>& declared_headers,
                                std::string_view context, BlockFindings& findings);

// Whether `text` is a locale tag: 2 or 3 ASCII letters, then "-" and 2 to 8 ASCII letters or digits,
// any number of times.
bool is_locale_tag(std::string_view text);

}  // namespace zarn::app::quality
