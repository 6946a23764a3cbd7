#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "cli/core_commands/index_store.hpp"
#include "cli/core_commands/package_index.hpp"
#include "cli/core_commands/platform_spec.hpp"

namespace zarn::cli {

// The folders a core installation works in: packages and indexes below `data`, archives in
// `downloads`/packages, unpacking in `data`/tmp.
struct CoreFolders {
    std::filesystem::path data;
    std::filesystem::path downloads;
};

std::filesystem::path platform_folder(const std::filesystem::path& data, std::string_view vendor,
                                      std::string_view architecture, std::string_view version);
std::filesystem::path tool_folder(const std::filesystem::path& data, const ToolReference& tool);

struct ToolDownload {
    ToolReference id;
    ArchiveSource archive;
    IndexOrigin origin;
};

// What one installation needs: the platform release and the archives of its tools for this machine.
struct InstallPlan {
    PlatformRelease platform;
    std::vector<ToolDownload> tools;
};

// Chooses the release and the tool archives; every name that becomes a path is checked first.
Result<InstallPlan> plan_install(const std::vector<PackageIndex>& indexes, const PlatformSpec& spec,
                                 std::string_view machine);

// What a plan takes from where, for whoever must agree to it before the install (`--sources-only`):
//   {"platform": Source, "tools": [Source...]}, Source = {"id", "index", "indexSha256", "url",
//   "archiveFileName", "checksum", "size"}
json::Value plan_sources(const InstallPlan& plan);

// The indexes an install may read when `pins` (address → SHA-256 of the content) are given: only the
// pinned ones, each only with that content; an index read with other content fails the install, "the
// index <url> changed since it was trusted". No pins: every index.
Result<std::vector<PackageIndex>> pinned_indexes(std::vector<PackageIndex> indexes,
                                                 const std::vector<std::pair<std::string, std::string>>& pins);

// Downloads (with size and checksum checks), unpacks and places the plan's tools and platform, and
// writes the platform's "installed.json". Progress lines go to `out`. When an archive fails its
// checks nothing is installed and the archives this run downloaded are removed.
Result<void> install_plan(const InstallPlan& plan, const CoreFolders& folders, const LineSink& out);

// What an installation does when another version of the platform is installed.
enum class OtherVersions { replace, refuse };

// "core install" of one platform: plans, reports an installed release as "already installed",
// installs, then removes the versions it replaces.
Result<void> install_platform(const std::vector<PackageIndex>& indexes, const PlatformSpec& spec,
                              std::string_view machine, const CoreFolders& folders,
                              OtherVersions other_versions, const LineSink& out);

// Takes a folder out of the package tree in one step (into `tmp`), then deletes it.
Result<void> remove_package_folder(const std::filesystem::path& folder, const std::filesystem::path& tmp);

// Versions of vendor:architecture installed below `data`, oldest first.
std::vector<std::string> installed_versions(const std::filesystem::path& data, std::string_view vendor,
                                            std::string_view architecture);

// Checks an archive file against the size and "SHA-256:<hex>" checksum its index declares.
Result<void> verify_archive(const std::filesystem::path& file, const ArchiveSource& archive);

}  // namespace zarn::cli
