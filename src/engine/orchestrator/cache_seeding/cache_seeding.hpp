#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "engine/documents/core_cache.hpp"
#include "engine/orchestrator/exact_match/exact_match.hpp"
#include "engine/pipeline/board_preflight/board_preflight.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/sysroot/toolchain_root.hpp"

// The phase of a compile attempt after an Exact Match miss and before any route changes the build
// folder: the deferred board runtime preflight, removal of a build folder that did not authenticate,
// invalidation of the metadata commit marker, the sketch file, a prebuilt or sibling Core for the
// build folder, the Fast Relink gate and the handling of a changed dependency graph.
namespace zarn::engine::orchestrator::cache_seeding {

using build_services::CompileProfileKind;
using exact_match::AttemptFacts;

// The board runtime preflight of one run: it runs at most once.
struct PreflightRecord {
    bool done = false;
    std::optional<std::uint64_t> milliseconds;
};

struct CacheSeedingInput {
    // The request's code exactly as it goes into the sketch file.
    std::string_view code;
    const fqbn::BoardTarget* board = nullptr;
    CompileProfileKind profile = CompileProfileKind::release;
    bool locked = false;
    std::uint64_t attempt = 0;
    bool force_requested = false;
    // Set by a NativeRelink route that gave up on a dirty transaction or a failed replay.
    bool clean_fallback = false;
    pipeline::NativeRelinkAccessMode authorization = pipeline::NativeRelinkAccessMode::disabled;
    // The attempt is an ESP32 library relink probe.
    bool esp32_library_probe = false;
    std::span<const std::filesystem::path> libraries;
    const build_services::PreprocessorDependencyScan* probe = nullptr;

    const sysroot::Sysroot* sysroot = nullptr;
    std::filesystem::path cache_root;
    std::string_view board_key;
    std::filesystem::path sketch_folder;
    std::string_view sketch_name;
    std::filesystem::path build_folder;
    std::filesystem::path meta_file;
    std::filesystem::path backup_file;
    std::filesystem::path relink_props_file;
    std::filesystem::path native_relink_manifest;
    std::filesystem::path native_relink_source_backup;
    std::filesystem::path esp32_library_relink_manifest;
    const documents::CoreCacheIdentity* expected_core = nullptr;

    // The runtime preflight of this build, with the scope that receives its observation.
    const pipeline::BoardPreflightRequest* preflight = nullptr;
    const pipeline::BuildScope* scope = nullptr;
};

struct CacheSeedingResult {
    // The dependency graph changed and no whitelist rebuild or native refresh absorbed it: the AVR
    // graph transition and the Release Core seed routes are considered before the route order.
    bool graph_change_routes_first = false;
    // The ESP32 NativeRelink route replays the previous build's libraries.
    bool esp32_library_replay = false;
    // Whether Fast Relink takes the attempt. No Fast Relink engine is part of this build, so it never
    // does and the attempt goes on to the full Arduino CLI compile; the gate's facts stay as decided.
    bool fast_relink_admitted = false;
};

// Receives each build log line, line feed included.
using LogLine = std::function<void(std::string_view)>;

// Runs the board runtime preflight unless it already ran for this run; a problem fails it after its
// "[BLOCKED] " line.
Result<void> run_board_preflight_once(const pipeline::BoardPreflightRequest& request,
                                      const pipeline::BuildScope& scope, PreflightRecord& record,
                                      const LogLine& log_line);

// Runs the phase and updates the attempt's facts. Fails with a preflight problem (after its
// "[BLOCKED] " line), a build folder, commit marker, sketch file or state file that cannot be removed
// or written, or, on a native refresh, a build folder that is not a plain folder.
Result<CacheSeedingResult> seed_attempt_cache(const CacheSeedingInput& input, AttemptFacts& facts,
                                              PreflightRecord& preflight, const LogLine& log_line);

}  // namespace zarn::engine::orchestrator::cache_seeding
