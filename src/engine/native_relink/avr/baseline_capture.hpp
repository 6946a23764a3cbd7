#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/documents/native_relink_manifest.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/native_relink/avr/recipe_contract.hpp"
#include "engine/native_relink/avr/release_ccdb_graph.hpp"

// Turns a finished AVR Release build into a certified baseline: proves from what the build left that
// it is a Release build of exactly this sketch over a closed compile graph and sealed library graph,
// and fixes the identity of every file a later rebuild reuses. Only reads; never writes.
namespace zarn::engine::native_relink::avr {

struct AvrReleaseBaselineRequest {
    std::optional<std::uint64_t> library_tree_signature;
    documents::NativeRelinkIncludeManifest include_analysis;
    fqbn::BoardTarget board;  // the manifest records its text
    std::string build_signature;
    std::string cli_version;
    std::string toolchain_key;
    std::uint64_t toolchain_identity_generation = 0;
    std::string access_mode;        // "certified" or "qualification-probe"
    std::string authorization_key;  // 64 lower-case hexadecimal digits
    std::string dependency_content_signature;
    std::string project_name;  // the root sketch's file name, "Blink.ino"
    std::filesystem::path project_dir;
    std::filesystem::path build_dir;
    std::filesystem::path root_sketch;
    std::filesystem::path build_options_file;
    std::filesystem::path release_ccdb;
    std::filesystem::path core_archive;
    std::filesystem::path eep_output;
    std::vector<std::filesystem::path> artifacts;  // must name the project ELF and HEX
    std::vector<std::string> size_summary;
    std::string property_contract_sha256;
    std::string combine_pattern;
    std::string objcopy_eep_command;
    std::string objcopy_hex_command;
    std::string size_command;
    ReleaseRoots roots;
    std::string source_bytes;
    std::string normalized_source_bytes;
    std::string backup_relative_path;
};

struct AvrReleaseBaseline {
    documents::NativeRelinkManifest manifest;  // validated
    ReleaseCcdbGraph graph;
    ReleaseRecipeContract recipe;
};

GateResult<AvrReleaseBaseline> capture_avr_release_baseline(const AvrReleaseBaselineRequest& request);

// The capture in two halves, so that the dependency content signature can be computed while the build
// is read: the unsigned half takes every step but the identity check and the final validation and
// leaves the manifest's signature empty; signing then takes those two steps with the request's
// signature, and its identity refusal comes before any of the unsigned half. Together they refuse as
// `capture_avr_release_baseline` does.
GateResult<AvrReleaseBaseline> capture_unsigned_avr_release_baseline(
    const AvrReleaseBaselineRequest& request);
GateResult<AvrReleaseBaseline> sign_avr_release_baseline(const AvrReleaseBaselineRequest& request,
                                                         GateResult<AvrReleaseBaseline> unsigned_baseline);

// The graph of the compilation database a committed baseline left in the build folder, proven to be
// the one its manifest certified: the same bytes, the same graph, as many rows and library objects.
// The library roots are the manifest's; those of `roots` are not read.
GateResult<ReleaseCcdbGraph> verify_retained_release_ccdb(const documents::NativeRelinkManifest& manifest,
                                                          const std::filesystem::path& build_dir,
                                                          const ReleaseRoots& roots);

// The identities of the files below `root`, in the order of `paths`; fewer than nine are hashed at once.
GateResult<std::vector<documents::NativeRelinkFileIdentity>> identify_files_below_root(
    const std::vector<std::filesystem::path>& paths, const std::filesystem::path& root);

}  // namespace zarn::engine::native_relink::avr
