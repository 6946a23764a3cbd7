#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/build_box.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "engine/documents/core_cache.hpp"
#include "engine/orchestrator/cache_seeding/cache_seeding.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/pipeline/board_preflight/board_preflight.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"

namespace zarn::engine::backends::linux_worker {
class WorkerResultMemory;
}

// The phases of a compile before its first attempt: the lease and CLI checks, the run's folders, the
// cache repairs, the declared library dependencies, the code forms and the log header.
namespace zarn::engine::orchestrator {

// What the process provides every compile: the private temporary folder that holds "ZARN_Builds",
// the first-project cache generation (none counts as generation 0) and what the Linux worker proved
// in earlier compiles (none: the worker is not offered the build).
struct CompileHost {
    std::filesystem::path temp_root;
    const pipeline::ProjectCacheGeneration* first_project_generation = nullptr;
    backends::linux_worker::WorkerResultMemory* worker_results = nullptr;
};

// The folders and files of one run.
struct RunLayout {
    std::filesystem::path builds_root;  // temp root / "ZARN_Builds": force markers and CLI folder checks
    std::filesystem::path cache_root;   // the builds root, or its isolated, extra-source or candidate form
    std::filesystem::path sketch_folder;
    std::string sketch_name;
    std::filesystem::path cli_project_dir;
    std::filesystem::path build_folder;
    std::filesystem::path metadata_folder;
    std::filesystem::path meta_file;
    std::filesystem::path backup_file;
    std::filesystem::path relink_properties_file;
    std::filesystem::path native_relink_manifest;
    std::filesystem::path native_relink_source_backup;
    std::filesystem::path esp32_library_relink_manifest;
    std::filesystem::path release_core_seed_certificate;
    std::filesystem::path prebuild_restore_manifest;
    std::filesystem::path cli_executable;
};

// The decisions of the opening phases that later phases read.
struct RunFlags {
    bool managed_cli_available = false;
    bool native_relink_host_matched = false;
    std::optional<ToolchainIdentityLease> native_relink_permit;
    // The identity a trusted Core of this board and profile carries.
    documents::CoreCacheIdentity expected_core_identity;
    std::vector<std::filesystem::path> force_markers;
    bool force_requested = false;
    bool release_unlocked = false;
    bool strict_release = false;
    bool stale_core_identity = false;
    bool install_bound_graph = false;
    // The board runtime preflight runs at most once per run: here or, deferred, after a reuse miss.
    cache_seeding::PreflightRecord preflight;
};

// The sketch in the three forms the attempts compare.
struct CodeForms {
    std::string normalized;  // CR LF as LF
    std::string canonical;
    build_services::PreprocessorDependencyScan dependency_probe;
};

// Everything a run's attempts share. Lives no longer than its request.
struct PreparedRun {
    // The request's lease as the identity checks read it; refers to the request.
    pipeline::LeaseBinding lease_binding;
    RunLayout layout;
    RunFlags flags;
    std::vector<std::filesystem::path> libraries;  // the request's, then resolved declared dependencies
    CodeForms code;
};

// The box of the run's programs: the toolchain root, the sketch's copy and the libraries the build may
// use, read-only; only its build folder and the root's build caches writable.
build_services::BuildBoxInputs run_box_inputs(const CompileRequest& request, const PreparedRun& run);

// The folders and files of a run of `request` in `scope`, its folders made as the run makes them.
Result<RunLayout> make_run_folders(const CompileRequest& request, const pipeline::BuildScope& scope,
                                   const CompileHost& host);

// The checks and folders of a run up to its board runtime preflight.
Result<PreparedRun> open_compile_run(BuildEventSink& sink, const CompileRequest& request,
                                     const pipeline::BuildScope& scope, const CompileHost& host);

// The board runtime preflight of the run, bound to the request's lease only for a NativeRelink route.
pipeline::BoardPreflightRequest board_preflight_request(const CompileRequest& request,
                                                        const PreparedRun& run);

// The forced rebuild, stale Core identity and install-bound graph repairs (at most one), the declared
// library dependencies, the code forms and the log header.
Result<void> prepare_compile_inputs(BuildEventSink& sink, const CompileRequest& request, PreparedRun& run);

// The cache root's name for a set of extra source files: SHA-256 over the files in name order, each
// its name's length (64-bit little-endian), its name and the SHA-256 of its text.
std::string extra_sources_digest(const pipeline::CompileScope& files);

// "[INFO] Forced rebuild requested: cleared N board cache entries (X.Y MiB); ccache will be refreshed.\n"
std::string forced_rebuild_line(std::uint64_t entries, std::uint64_t bytes);

}  // namespace zarn::engine::orchestrator
