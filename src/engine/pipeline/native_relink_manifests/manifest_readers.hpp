#pragma once

#include <filesystem>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/native_relink_manifest.hpp"
#include "engine/documents/samd_native_relink_manifest.hpp"

// The authenticated result of the previous Arduino CLI Release build, read defensively from the state
// file a NativeRelink route committed. Any error means: no prior baseline, build with the Arduino CLI.
namespace zarn::engine::pipeline {

// What the AVR route reuses of its baseline.
struct NativeRelinkBaseline {
    std::vector<std::string> size_summary;                              // never empty
    std::vector<std::pair<std::filesystem::path, bool>> library_roots;  // each root with the flag true
    documents::NativeRelinkIncludeManifest include_analysis;

    friend bool operator==(const NativeRelinkBaseline&, const NativeRelinkBaseline&) = default;
};

// Reads an ordinary manifest file of 1 to 1 MiB bytes (no link), parses it, checks its contract and
// hands back its size summary, library roots and include analysis.
// Contract failures keep the check's display text ("<kind>: <message>").
Result<NativeRelinkBaseline> read_relink_manifest_size_summary(const std::filesystem::path& path);

// What a change of the library graph starts from: the size summary and dependency content signature
// of a valid, bounded manifest of a certified baseline. Anything else is refused with its reason.
struct GraphTransitionPriorEvidence {
    std::vector<std::string> size_summary;  // never empty
    std::string dependency_signature;       // never blank, as stored

    friend bool operator==(const GraphTransitionPriorEvidence&,
                           const GraphTransitionPriorEvidence&) = default;
};
Result<GraphTransitionPriorEvidence> read_graph_transition_prior_evidence(const std::filesystem::path& path);

// The same for a SAMD state: its recorded program and RAM bytes with their evidence digest.
Result<documents::SamdResourceSummary> read_samd_native_relink_manifest(const std::filesystem::path& path);

}  // namespace zarn::engine::pipeline
