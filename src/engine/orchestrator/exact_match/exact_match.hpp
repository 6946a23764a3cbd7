#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "engine/documents/core_cache.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/orchestrator/build_metadata/build_metadata.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/toolchain_identity/lease.hpp"

// Exact Match reuse: the first decision of every compile attempt. It compares the request with the
// metadata document and code backup the last successful build of the board and profile left; when
// nothing that could change the firmware has changed and the build folder's artifacts and Core still
// authenticate, the earlier build is the result. Otherwise it says why, and records what changed for
// the cache seeding, the Fast Relink gate and the routes of the same attempt.
namespace zarn::engine::orchestrator::exact_match {

using build_services::CompileProfileKind;
using build_services::PreprocessorDependencyScan;

// What one attempt learnt about the change since the last build. Reset (`= {}`) at every attempt
// head; Exact Match reuse fills the first group, the cache seeding phase the second.
struct AttemptFacts {
    std::vector<std::string> added_include_headers;  // byte order
    bool include_headers_removed = false;
    bool preprocessor_dependency_changed = false;
    bool library_sources_changed = false;
    bool reusable_except_code = false;
    bool integrity_refresh_required = false;
    bool qualification_refresh_required = false;
    bool fast_relink_probe_allowed = false;
    bool dependency_inputs_unchanged = false;
    bool code_only_change = false;
    bool esp32_manifest_carried = false;
    std::optional<std::string> carried_esp32_manifest_sha256;
    // The last successful build of the board sealed an ESP32 library baseline, whatever changed since.
    bool esp32_library_baseline_sealed = false;
    std::optional<pipeline::NativeRelinkDependencyEvidence> dependency_evidence;

    bool ready_install_seed = false;
    bool header_whitelist_rebuilt = false;
    bool dependency_graph_changed = false;
};

// The request and run values the decision reads.
struct ExactMatchInput {
    fqbn::BoardTarget board;
    std::string_view build_signature;
    std::optional<std::string_view> workspace_fingerprint;
    CompileProfileKind profile = CompileProfileKind::release;
    bool compatibility_route = false;
    bool locked = false;
    pipeline::CompileIntent intent = pipeline::CompileIntent::compile_only;
    // The run's library list (the request's roots and their resolved declared dependencies).
    std::span<const std::filesystem::path> libraries;
    std::uint64_t attempt = 0;
    bool force_requested = false;

    // The request's code with CR LF as LF, its canonical form and its preprocessor probe.
    std::string_view code;
    std::string_view canonical_code;
    const PreprocessorDependencyScan* probe = nullptr;

    std::filesystem::path build_folder;
    std::filesystem::path meta_file;
    std::filesystem::path native_relink_manifest;
    std::string_view sketch_name;
    std::filesystem::path toolchain_root;
    // The toolchain root's store of content digests (`Sysroot::content_digests`).
    platform::fs::ContentDigestStore* kept_digests = nullptr;
    // The toolchain root's kept dependency signatures (`Sysroot::kept_signatures`).
    platform::fs::KeptRecords* kept_signatures = nullptr;
    // The library folders' entries as the compile's resolution looked at them.
    std::shared_ptr<const platform::fs::SeenIdentities> library_identities;
    // The identity the build folder's Core must carry.
    const documents::CoreCacheIdentity* expected_core = nullptr;
    const toolchain_identity::ToolchainIdentityLease* lease = nullptr;

    bool managed_cli_available = false;
    bool native_relink_host_matched = false;
    // The attempt is an ESP32 library relink probe.
    bool esp32_library_probe = false;
};

inline constexpr float k_exact_match_progress = 100.0F;
inline constexpr std::string_view k_exact_match_progress_text =
    "Quessel Speed: Code unchanged (Exact Match), reusing binary!";

// The earlier build is the result: report progress 100 with `k_exact_match_progress_text` before
// the decision's lines, then end the run with this folder and log. No post-build step runs.
struct ExactMatchHit {
    std::filesystem::path build_path;
    std::string log;
};

struct ExactMatchDecision {
    std::optional<ExactMatchHit> hit;
    // Build log lines, each ending in a line feed, in the order they are sent.
    std::vector<std::string> lines;
    // The miss reasons, in their fixed order.
    std::vector<std::string_view> miss_reasons;
    AttemptFacts facts;
};

// Decides from the previous build's documents (read at the attempt head). Unreadable or damaged
// documents are a miss. The only failure is a hit whose request identity has gone stale: "Exact cache
// return revoked because its request identity is stale", caused by the managed CLI or lease check.
Result<ExactMatchDecision> decide_exact_match(const ExactMatchInput& input,
                                              const build_metadata::BuildDocuments& documents);

// A safe managed Arduino CLI that the lease started with is still there, and the lease still holds
// for the root and board.
Result<void> require_safe_managed_cli(const toolchain_identity::ToolchainIdentityLease& lease,
                                      const std::filesystem::path& toolchain_root,
                                      const fqbn::BoardTarget& board);
}  // namespace zarn::engine::orchestrator::exact_match
