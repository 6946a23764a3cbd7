#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"

namespace zarn::engine::pipeline {

// What a compile is for. Only a plain compile may take a NativeRelink route; an upload's build may
// still use the opt-in back ends, a restore may not.
enum class CompileIntent : std::uint8_t { compile_only = 0, upload = 1, restore = 2 };

// The facts of one attempt that decide whether a NativeRelink route may run.
struct RouteGateInput {
    build_services::CompileProfileKind profile = build_services::CompileProfileKind::release;
    bool locked_build = false;
    CompileIntent intent = CompileIntent::compile_only;
    fqbn::BoardTarget board;
    // Index of the orchestrator's attempt: 0 first, 1 or more after it cleaned its cache and retried.
    std::uint64_t attempt = 0;
    // A force-rebuild marker exists for one of the board's keys.
    bool force_rebuild_pending = false;
    // Only the number of library folders counts.
    std::size_t library_count = 0;
    const build_services::PreprocessorDependencyScan* includes = nullptr;
};

// Candidates: whether the route is tried in this attempt. Targets: whether a finished build may
// establish the route's baseline (the attempt and forced-rebuild conditions left out).
bool is_avr_native_relink_candidate(const RouteGateInput& input);
bool is_avr_native_relink_target(const RouteGateInput& input);
bool is_samd_native_relink_candidate(const RouteGateInput& input);
bool is_samd_native_relink_target(const RouteGateInput& input);
bool is_esp32_native_relink_candidate(const RouteGateInput& input);
bool is_esp32_native_relink_target(const RouteGateInput& input);

// The ESP32 route that replays libraries; never for a sketch that includes nothing but Arduino.h.
bool is_esp32_library_relink_candidate(NativeRelinkAccessMode mode, const RouteGateInput& input);

// The ESP32 boards NativeRelink serves: the board's base is one of the table's.
bool is_esp32_native_target(const fqbn::BoardTarget& board);

// Whether the routes and the preflight resolve under the request's lease: a matched host target, a
// Release build that is not locked, and an AVR, SAMD or ESP32 target.
bool native_relink_route_takes_lease(bool access_matched, build_services::CompileProfileKind profile,
                                     bool locked_build, const fqbn::BoardTarget& board);

template <class Lease>
std::optional<Lease> native_relink_route_lease(bool access_matched,
                                               build_services::CompileProfileKind profile, bool locked_build,
                                               const fqbn::BoardTarget& board, const Lease& lease) {
    if (!native_relink_route_takes_lease(access_matched, profile, locked_build, board)) {
        return std::nullopt;
    }
    return lease;
}

// Both evidence steps ran, nothing vetoed them, and the hash is a SHA-256 text.
bool evidence_hash_ready(bool first, bool veto, bool second, const std::optional<std::string>& hash);

// The error that ends a build whose route left a dirty build behind and could not clear it, instead of
// falling back to an Arduino CLI compile.
std::optional<Error> uncleared_dirty_build_error(std::string_view route, bool dirty, bool cleared,
                                                 const std::filesystem::path& marker);

// The first-project cache generation: 0 at start, raised only by clearing the first-project compile
// cache; builds covered by that clearing name their build root after it.
class ProjectCacheGeneration {
public:
    // `first_project_cache_generation`: the value builds name their build root after.
    std::uint64_t current() const { return m_value.load(); }
    // Raises the generation; the new value.
    std::uint64_t advance() { return m_value.fetch_add(1) + 1; }

private:
    std::atomic<std::uint64_t> m_value{0};
};

}  // namespace zarn::engine::pipeline
