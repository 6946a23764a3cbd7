#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::cli {

// One downloadable archive of a platform or tool release; `url` is already resolved against the
// index's own address, or the refusal of an address no index may name (see `archive_address`); `size`
// is the declared one, or the refusal of anything that is not a size (see `declared_archive_size`).
struct ArchiveSource {
    Result<std::string> url;
    std::string file_name;
    std::string checksum;  // "SHA-256:<hex>"
    Result<std::uint64_t> size;
};

struct ToolReference {
    std::string packager;
    std::string name;
    std::string version;

    friend bool operator==(const ToolReference&, const ToolReference&) = default;
};

// The index a release was read from: its address and the SHA-256 of its content as read.
struct IndexOrigin {
    std::string url;
    std::string sha256;
};

struct PlatformRelease {
    IndexOrigin origin;
    std::string vendor;
    std::string architecture;
    std::string version;
    std::string name;
    ArchiveSource archive;
    std::vector<ToolReference> tools;
    // The vendor's package entry with only this release among its platforms: "installed.json".
    json::Value installed_document;
};

struct ToolRelease {
    IndexOrigin origin;
    ToolReference id;
    std::vector<std::pair<std::string, ArchiveSource>> systems;  // host → archive
};

// A package index as read from its file, with the address it came from and its content's SHA-256.
struct PackageIndex {
    std::string url;
    json::Value document;
    std::string sha256;
};

// Parses an index text; `url` is where it came from (relative archive addresses resolve against it).
Result<PackageIndex> parse_package_index(std::string_view text, std::string url);

// The release of vendor:architecture with `version`, or the newest one, across all indexes.
std::optional<PlatformRelease> find_platform_release(const std::vector<PackageIndex>& indexes,
                                                     std::string_view vendor, std::string_view architecture,
                                                     std::optional<std::string_view> version);

// Every version of vendor:architecture the indexes offer.
std::vector<std::string> platform_versions(const std::vector<PackageIndex>& indexes, std::string_view vendor,
                                           std::string_view architecture);

std::optional<ToolRelease> find_tool_release(const std::vector<PackageIndex>& indexes,
                                             const ToolReference& id);

// Whether a tool build for `host` ("x86_64-linux-gnu", "all", ...) runs on a machine of `machine`
// (uname's machine name) under Linux.
bool host_runs_on(std::string_view host, std::string_view machine);

// The archive of the tool for this machine, exact builds before compatible ones.
std::optional<ArchiveSource> archive_for_machine(const ToolRelease& tool, std::string_view machine);

// "vendor:name@version" as the CLI prints releases.
std::string release_id(std::string_view vendor, std::string_view name, std::string_view version);

}  // namespace zarn::cli
