/*
 * Decides whether a new baseline may replace the previous one when the set of libraries changes.
 * The entry check first works out whether the dependency graph differs, then tests the build
 * signatures against that answer, and last compares the fields that must stay equal. Manifests and
 * parsed graphs are read side by side, so the core commands and the library commands are compared
 * entry by entry as well as by digest. Nothing is stored or modified; the outcome is success or
 * the first refusal met.
 */
#include "engine/native_relink/avr/graph_transition_identity.hpp"

#include <algorithm>
#include <string_view>

namespace zarn::engine::native_relink::avr {

using Code = NativeRelinkGateCode;
using documents::NativeRelinkManifest;

namespace {

// Uppercase hex is refused too, so two accepted digests that differ as strings also differ as
// values, and plain string comparison is enough.
bool is_lowercase_sha256(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One difference is enough. The library entries are compared as well as the manifest fields, so a
// changed library command counts even where the manifests agree.
bool dependency_graph_changed(const NativeRelinkManifest& previous, const NativeRelinkManifest& next,
                              const ReleaseCcdbGraph& previous_graph, const ReleaseCcdbGraph& next_graph) {
    return previous.ccdb.command_graph_sha256 != next.ccdb.command_graph_sha256 ||
           previous.library_roots != next.library_roots || previous.library_objects != next.library_objects ||
           previous.include_analysis != next.include_analysis ||
           library_commands_differ(previous_graph.library_entries, next_graph.library_entries);
}

bool release_identity_kept(const NativeRelinkManifest& previous, const NativeRelinkManifest& next,
                           const ReleaseCcdbGraph& previous_graph, const ReleaseCcdbGraph& next_graph) {
    const auto recipe_kept = [&] {
        const auto& a = previous.recipe;
        const auto& b = next.recipe;
        return a.property_contract_sha256 == b.property_contract_sha256 &&
               a.objcopy_eep_sha256 == b.objcopy_eep_sha256 && a.objcopy_hex_sha256 == b.objcopy_hex_sha256 &&
               a.size_sha256 == b.size_sha256;
    };
    // Both sides must be certified; two equal but uncertified modes fail. The last two conditions
    // do not compare old with new: they tie the next manifest to the next graph by digest and by
    // library entry count.
    return previous.access_mode == "certified" && next.access_mode == "certified" &&
           previous.canonical_fqbn == next.canonical_fqbn && previous.profile == next.profile &&
           previous.cli_version == next.cli_version && previous.toolchain_key == next.toolchain_key &&
           previous.authorization_key == next.authorization_key &&
           previous.project_name == next.project_name &&
           previous.canonical_project_dir == next.canonical_project_dir &&
           previous.canonical_build_dir == next.canonical_build_dir &&
           previous.build_options_sha256 == next.build_options_sha256 && recipe_kept() &&
           previous.core_archive == next.core_archive &&
           previous.core_cache_identity == next.core_cache_identity &&
           previous_graph.core_command_graph_sha256 == next_graph.core_command_graph_sha256 &&
           !core_commands_differ(previous_graph.core_entries, next_graph.core_entries) &&
           next.ccdb.command_graph_sha256 == next_graph.graph_sha256 &&
           next.ccdb.non_core_non_sketch_entry_count == next_graph.library_entries.size();
}

}  // namespace

// Order counts: the same units listed in another order are a difference.
bool core_commands_differ(const std::vector<ReleaseUnit>& previous, const std::vector<ReleaseUnit>& next) {
    return previous != next;
}

// Two entries match when unit, root and root index agree, so a library that merely moved to
// another index already makes the lists differ.
bool library_commands_differ(const std::vector<ReleaseLibraryEntry>& previous,
                             const std::vector<ReleaseLibraryEntry>& next) {
    return !std::ranges::equal(previous, next,
                               [](const ReleaseLibraryEntry& a, const ReleaseLibraryEntry& b) {
                                   return a.unit == b.unit && a.library_root == b.library_root &&
                                          a.library_root_index == b.library_root_index;
                               });
}

GateResult<void> check_graph_transition_identity(const NativeRelinkManifest& previous,
                                                 const NativeRelinkManifest& next,
                                                 const ReleaseCcdbGraph& previous_graph,
                                                 const ReleaseCcdbGraph& next_graph) {
    const bool changed = dependency_graph_changed(previous, next, previous_graph, next_graph);
    if (!is_lowercase_sha256(previous.build_signature) || !is_lowercase_sha256(next.build_signature)) {
        return refuse(Code::InvalidManifest, "graph transition build signature is not a lowercase SHA-256");
    }
    // A changed graph permits a new signature but does not demand one; an unchanged graph demands
    // the same signature.
    if (!changed && previous.build_signature != next.build_signature) {
        return refuse(Code::InvalidManifest,
                      "build signature changed without a validated dependency graph change");
    }
    if (!release_identity_kept(previous, next, previous_graph, next_graph)) {
        return refuse(Code::InvalidManifest,
                      "immutable certified AVR Release/Core identity changed during graph transition");
    }
    return {};
}

}  // namespace zarn::engine::native_relink::avr
