#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/build_services/bounded_build_log.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/toolchain_identity/lease.hpp"
#include "platform/fs/tree_identity.hpp"

// What a compile is asked to build, what it answers, and where it reports while it runs.
namespace zarn::engine::orchestrator {

using build_services::CompileProfileKind;
using pipeline::CompileIntent;
using pipeline::NativeRelinkAccess;
using toolchain_identity::ToolchainIdentityLease;

// One compile of a sketch for a board. Only read by the orchestrator.
struct CompileRequest {
    std::string code;         // the main sketch file's text
    fqbn::BoardTarget board;  // the resolved board: its options checked against the installed board
    std::vector<std::filesystem::path> libraries;  // library roots the caller resolved
    // The library folders' entries as the caller's resolution looked at them; none when it looked at none.
    std::shared_ptr<const platform::fs::SeenIdentities> library_identities;
    std::string build_signature;                   // 64 lower-case hex digits
    std::optional<std::string> workspace_fingerprint;
    std::optional<std::string> locked_cache_key;  // required for a locked build
    std::uint32_t jobs = 0;
    CompileProfileKind profile = CompileProfileKind::release;
    // The platform's own Arduino CLI route: no exact reuse, stricter Release checks.
    bool compatibility_route = false;
    CompileIntent intent = CompileIntent::compile_only;
    // A clean build in an isolated cache, without global libraries or opt-in back ends.
    bool locked = false;
    bool first_project_cache = false;
    sysroot::Sysroot sysroot;
    ToolchainIdentityLease toolchain_lease;
    NativeRelinkAccess native_relink_access;
};

// A finished compile: the folder holding its firmware and the log of the route that built it.
struct CompileOutcome {
    std::filesystem::path build_path;
    std::string log;
};

// Receives a compile's log lines ("build-log") and progress ("build-progress"). Implementations
// swallow their own delivery failures: a compile never depends on the UI receiving its events.
class BuildEventSink {
public:
    virtual ~BuildEventSink() = default;
    // One line as written, its trailing line feed included.
    virtual void log_line(std::string_view line) = 0;
    virtual void progress(float percent, std::string_view text) = 0;
};

// "quick-fast", "shared-fast", "portable-fast", "release".
std::string_view compile_profile_text(CompileProfileKind profile);

// Sends the line to the sink and keeps it in the route log.
void log_to_both(BuildEventSink& sink, build_services::BoundedBuildLog& log, std::string_view line);

}  // namespace zarn::engine::orchestrator
