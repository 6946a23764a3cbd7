#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/board_passport.hpp"
#include "app/records/package_quality.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::records {

// Board packages, installed cores and compile targets as the UI receives them (written compact),
// and the part of a board-manager package index the core reads.

// One installed board package of get_custom_boards_v2.
struct BoardPackageEntry {
    std::optional<json::Value> resource_graph;  // left out when absent
    std::string id;
    std::string name;
    std::string version;
    std::string vendor;
    std::optional<std::string> author;
    std::optional<std::string> vendor_logo_path;
    std::string fqbn_base;
    std::vector<json::Value> pins;
    std::string icon;
    std::string group;
    std::string description;
    std::string path;
    std::optional<json::Value> arduino_core;
    std::optional<std::vector<json::Value>> config_options;
    std::optional<PackageQualityReport> quality_report;
    std::optional<CoreCompatibilityReport> core_status;
    std::optional<BoardPassport> passport;
    bool usable = false;
    std::optional<std::string> availability_error;

    friend bool operator==(const BoardPackageEntry&, const BoardPackageEntry&) = default;
};

// One installed core of get_installed_cores.
struct InstalledCoreEntry {
    std::string id;
    std::string installed;
    std::string name;
    std::optional<std::string> latest;

    friend bool operator==(const InstalledCoreEntry&, const InstalledCoreEntry&) = default;
};

// A board package found in a code-hosting repository.
struct BoardPackageSearchHit {
    std::string id;
    std::string name;
    std::string description;
    std::string fqbn_base;
    std::string subdir;
    std::string tree_url;
    std::string source_repo_url;

    friend bool operator==(const BoardPackageSearchHit&, const BoardPackageSearchHit&) = default;
};

// The result of get_core_versions; build it with `make_core_version_list`.
struct CoreVersionList {
    std::string core_id;
    std::string index_url;
    std::vector<std::string> versions;
    std::optional<std::string> latest;
    std::uint64_t checked_at = 0;  // whole seconds since the Unix epoch

    friend bool operator==(const CoreVersionList&, const CoreVersionList&) = default;
};

// `versions` in the board packages' order; `latest` is the first without a pre-release tag or
// with exactly the tag "cn"; `checked_at` is `now` in whole seconds, 0 before the epoch.
CoreVersionList make_core_version_list(std::string core_id, std::string index_url,
                                       std::vector<std::string> versions,
                                       std::chrono::system_clock::time_point now);

// What get_core_versions reads of an Arduino package index; every other member is skipped unread.
namespace package_index {

struct Platform {
    std::string architecture;
    std::string version;

    friend bool operator==(const Platform&, const Platform&) = default;
};

struct Package {
    std::string name;
    std::vector<Platform> platforms;

    friend bool operator==(const Package&, const Package&) = default;
};

struct Index {
    std::vector<Package> packages;

    friend bool operator==(const Index&, const Index&) = default;
};

const json::Record<Platform>& json_record(json::Tag<Platform>);
const json::Record<Package>& json_record(json::Tag<Package>);
const json::Record<Index>& json_record(json::Tag<Index>);

}  // namespace package_index

// The result of sync_prewarm_boards_from_installed.
struct PrewarmBoardSync {
    std::uint64_t count = 0;
    std::vector<std::string> boards;  // FQBNs

    friend bool operator==(const PrewarmBoardSync&, const PrewarmBoardSync&) = default;
};

// Where a compile target's preproof verdict came from.
enum class PreproofSource { process_memory, persistent_metadata, strong_content };

// The result of preproof_compile_target.
struct CompileTargetPreproof {
    std::string fqbn;
    std::string core_version;
    std::string toolchain_key;
    PreproofSource source = PreproofSource::process_memory;
    std::uint64_t elapsed_ms = 0;
    bool cache_hit = false;

    friend bool operator==(const CompileTargetPreproof&, const CompileTargetPreproof&) = default;
};

// The board identity a compile reports as resourceBoardIdentity. It travels as a JSON value, so
// its members are declared in the byte order of their keys.
struct BoardBuildIdentity {
    std::string core_version;
    std::string f_cpu;
    std::string fqbn;
    std::string mcu;
    std::map<std::string, std::string> options;
    std::string variant;

    friend bool operator==(const BoardBuildIdentity&, const BoardBuildIdentity&) = default;
};

const json::Record<BoardPackageEntry>& json_record(json::Tag<BoardPackageEntry>);
const json::Record<InstalledCoreEntry>& json_record(json::Tag<InstalledCoreEntry>);
const json::Record<BoardPackageSearchHit>& json_record(json::Tag<BoardPackageSearchHit>);
const json::Record<CoreVersionList>& json_record(json::Tag<CoreVersionList>);
const json::Record<PrewarmBoardSync>& json_record(json::Tag<PrewarmBoardSync>);
const json::Enumeration<PreproofSource>& json_enumeration(json::Tag<PreproofSource>);
const json::Record<CompileTargetPreproof>& json_record(json::Tag<CompileTargetPreproof>);
const json::Record<BoardBuildIdentity>& json_record(json::Tag<BoardBuildIdentity>);

}  // namespace zarn::app::records
