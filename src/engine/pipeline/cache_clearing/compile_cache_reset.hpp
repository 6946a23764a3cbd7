#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"
#include "engine/documents/core_cache.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/sysroot/toolchain_root.hpp"

// The three ways to throw away what the build cache holds for one board. Each removes every cache
// entry of the board first; none touches the shared ccache store. `cache_root` is the build cache below
// the private temporary folder.
namespace zarn::engine::pipeline::cache_clearing {

// What a reset removed and left behind; its JSON form (members in this order) is the command result.
struct CompileCacheResetReport {
    std::string fqbn;
    std::uint64_t removed_entries = 0;
    std::uint64_t removed_bytes = 0;
    bool force_rebuild_pending = false;
    std::string reset_scope;
    bool ccache_store_preserved = true;
    bool prebuilt_core_preserved = false;
    bool prebuilt_core_validated = false;
    bool force_ccache_recache = false;

    friend bool operator==(const CompileCacheResetReport&, const CompileCacheResetReport&) = default;
};

const json::Record<CompileCacheResetReport>& json_record(json::Tag<CompileCacheResetReport>);

// The deep refresh: removes the board's entries, its snapshots and its parts of the shared caches (all
// its builds' programs could write there, so nothing of the board survives), and writes the
// force-rebuild marker so the next build of the board compiles everything again without ccache hits.
Result<CompileCacheResetReport> clear_board_compile_cache_dirs(const std::filesystem::path& cache_root,
                                                               const sysroot::Sysroot& sysroot,
                                                               const fqbn::BoardTarget& board);

// The ordinary clear: removes the board's entries, its snapshots and the first-project generation
// folders of every board, moves first-project builds to the next generation and cancels a pending
// forced rebuild.
Result<CompileCacheResetReport> clear_first_project_compile_cache(const std::filesystem::path& cache_root,
                                                                  const sysroot::Sysroot& sysroot,
                                                                  const fqbn::BoardTarget& board,
                                                                  ProjectCacheGeneration& generation);

// Whether a prebuilt quick-fast snapshot of the board holds a trusted Core; `expected_quick_fast` is the
// board's expected Core cache identity for the quick-fast profile.
bool has_validated_quick_fast_prebuilt_core(const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
                                            const documents::CoreCacheIdentity& expected_quick_fast);

// The ready-install reset: removes the board's build entries and the project parts of its snapshots
// but keeps their Cores; refused unless a validated quick-fast snapshot Core exists before, and failed
// unless it still exists after.
Result<CompileCacheResetReport> clear_ready_install_compile_cache(
    const std::filesystem::path& cache_root, const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
    const documents::CoreCacheIdentity& expected_quick_fast);

}  // namespace zarn::engine::pipeline::cache_clearing
