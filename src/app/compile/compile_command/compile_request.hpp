#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/ai/library_candidates/candidate_registry.hpp"
#include "app/compile/compile_command/qualification_request.hpp"
#include "app/dispatch/command_context.hpp"
#include "app/observation/compiler_resources/recognition_snapshot.hpp"
#include "base/error/error.hpp"
#include "engine/backends/linux_worker/worker_reuse.hpp"
#include "engine/board_options/preproof_cache.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/compiler_headers/compiler_headers.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/libraries/library_context.hpp"
#include "engine/libraries/resolution_pipeline.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/sysroot/toolchain_root.hpp"

// The application side of one compile: the guards that order it, everything the build needs resolved,
// the compile on its worker under the compile lock, and the compile result document.
namespace zarn::app::compile {

inline constexpr std::string_view k_runid_required = "Foreground compile requires a runId";
inline constexpr std::string_view k_initializing_environment = "Initializing environment...";
inline constexpr std::string_view k_exact_match_marker = "Cached build (Exact Match)";
inline constexpr std::string_view k_candidate_core_changed =
    "候选编译的实际 Core 版本已变化，请重新加载板卡后重试";
inline constexpr std::string_view k_silent_skipped_result =
    R"({"arduinoLibraries":[],"artifacts":[],"cliUsageLines":[],"customLibraries":[],)"
    R"("log":"[SilentCompile] Skipped: manual compile in progress.\n","path":""})";

// What every compile of the process shares beyond the dispatcher's context. Owned by the application.
class CompileServices {
public:
    using SysrootProvider = std::function<Result<engine::sysroot::Sysroot>()>;

    // `sysroot` gives the toolchain root, prepared by its first call.
    explicit CompileServices(SysrootProvider sysroot) : m_sysroot(std::move(sysroot)) {}

    Result<engine::sysroot::Sysroot> sysroot() const { return m_sysroot(); }

    // The library resolution caches, made on first use once the toolchain root is known (with the
    // desktop data root `paths` resolves, when it resolves one).
    engine::libraries::LibraryContext& library_context(const std::filesystem::path& toolchain_root,
                                                       const dispatch::ApplicationPaths& paths);

    // Once a compile answered, on `pool`: makes what every library `request`'s resolution can read offers,
    // where this process has not yet (`prepare_library_offers`), then writes what the library resolutions
    // kept for the next process. Nothing before the first resolution.
    void keep_libraries(runtime::ThreadPool& pool, engine::libraries::LibraryRequest request);

    // Reads what a first compile for `board` takes from the records an earlier process kept (the files'
    // content digests, the build folders' dependency signatures, the walks of the library folders, what
    // each library offers, the finished resolutions) while the user opens a project, and runs the
    // compiler search its library resolution judges headers by, under the toolchain the board leases now
    // (a toolchain changed later leases another identity, whose search runs again).
    void prepare_first_compile(dispatch::CommandContext& context, const engine::sysroot::Sysroot& sysroot,
                               const engine::fqbn::BoardTarget& board);

    // Makes the box a first compile for `board` starts its CLI in, which the compile takes while nothing
    // it shows has changed. Made in the board's build folder, so it steps aside while a compile, a warm-up
    // or cache maintenance holds that folder rather than wait behind a whole build: the start asks for it
    // once its own warm-up of the board has given the folder back.
    void prepare_first_compile_box(dispatch::CommandContext& context, const engine::sysroot::Sysroot& sysroot,
                                   const engine::fqbn::BoardTarget& board);

    // Empties the library candidate and selection caches, when they exist: they hold by the libraries'
    // tree signatures, while kept resolutions hold by every entry's identity and need no call.
    void forget_library_resolutions();

    // The first-project cache generation that builds name their build root after and the ordinary
    // cache clear raises.
    engine::pipeline::ProjectCacheGeneration& first_project_generation() {
        return m_first_project_generation;
    }

    // What each successful compile read, until the compiler observation of its run takes it.
    observation::RecognitionSnapshotStore& recognition_snapshots() { return m_recognition_snapshots; }

    // The AI library candidates a candidate compile claims, and their commands share.
    ai::library_candidates::AiLibraryRegistry& ai_libraries() { return m_ai_libraries; }

    // What the Linux build worker proved in earlier compiles, for its exact reuse.
    engine::backends::linux_worker::WorkerResultMemory& worker_results() { return m_worker_results; }

    // Where each board's compiler finds headers before any library, for the library resolutions of
    // compiles and uploads: asked once per toolchain identity and board.
    engine::compiler_headers::CompilerSearches& compiler_searches() { return m_compiler_searches; }

private:
    SysrootProvider m_sysroot;
    engine::pipeline::ProjectCacheGeneration m_first_project_generation;
    std::mutex m_libraries_mutex;
    // Shared with a write of its records still queued on the blocking pool.
    std::shared_ptr<engine::libraries::LibraryContext> m_libraries;
    observation::RecognitionSnapshotStore m_recognition_snapshots;
    ai::library_candidates::AiLibraryRegistry m_ai_libraries;
    engine::backends::linux_worker::WorkerResultMemory m_worker_results;
    engine::compiler_headers::CompilerSearches m_compiler_searches;
};

struct CompileRequestBody {
    std::string code;
    engine::fqbn::RequestedBoard board;
    std::optional<std::string> board_package_id;
    std::optional<std::string> run_id;
    std::optional<std::string> workspace_fingerprint;
    std::optional<std::string> source_map_json;
    ForgeQualificationDecision qualification_decision;
    std::optional<bool> silent;
    std::optional<bool> qualification;
    // Lets the caller cancel a compile that has no run id; a run id's own handle takes its place.
    engine::build_services::SharedBuildCancelHandle cancel;
    // An AI candidate's compile: the target's Core must be exactly this version; the compile shows only
    // "ai-candidate-progress", makes one attempt and leaves running warm-ups alone.
    std::optional<std::string> expected_core_version;
    std::optional<std::filesystem::path> extra_library_folder;
};

// A silent or qualification compile: it runs behind the user's back, tells the windows nothing and
// leaves no record of the user's work.
bool is_quiet(const CompileRequestBody& request);

// Handed the result of a compile as soon as it is known, before the records the compile leaves for
// later ones (metric, hotset, prewarm board, cache budget, feedback outcome), which no field of the
// result depends on; they follow with the compile's guards still held.
using CompileResultReady = std::function<void(const Result<std::string>&)>;

// Runs one compile inside `scope` (the caller's project scope) and returns the result document as
// compact JSON text, or the first failing step's text; `ready` (when given) has it first.
Result<std::string> run_compile_request(dispatch::CommandContext& context, CompileServices& services,
                                        const engine::pipeline::BuildScope& scope,
                                        const CompileRequestBody& request, const CompileResultReady& ready = {});

}  // namespace zarn::app::compile
