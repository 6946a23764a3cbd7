#include "engine/orchestrator/optional_backends/optional_backends.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "engine/backends/linux_worker/worker_run.hpp"
#include "engine/backends/v9/native_graph_run.hpp"
#include "engine/documents/backend_config.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::orchestrator {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> configured_file(std::string_view variable) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return fs::path(value);
}

bool offered_to_backends(const CompileRequest& request) {
    return request.profile == CompileProfileKind::release && !request.locked &&
           request.intent != CompileIntent::restore && !request.first_project_cache;
}

}  // namespace

Result<std::optional<CompileOutcome>> offer_optional_backends(
    BuildEventSink& sink, const CompileRequest& request, const pipeline::BuildScope& scope,
    const fs::path& temp_root, backends::linux_worker::WorkerResultMemory* worker_results) {
    const std::optional<fs::path> v9_config = configured_file(documents::k_v9_config_variable);
    // The worker builds the sketch alone: a compile carrying project files stays with the others.
    const std::optional<fs::path> worker_config =
        worker_results != nullptr && !pipeline::current_compile_scope(scope)
            ? configured_file(documents::k_linux_backend_config_variable)
            : std::nullopt;
    if (!offered_to_backends(request) || (!v9_config && !worker_config)) {
        return std::nullopt;
    }
    ZARN_TRY(pipeline::check_toolchain_identity_lease(request.toolchain_lease, request.sysroot.root,
                                                      request.board));
    const fs::path builds_root = pipeline::build_cache::build_cache_root(temp_root);
    const std::vector<fs::path> markers =
        pipeline::build_cache::board_force_rebuild_marker_paths(builds_root, request.board);
    bool force_clean = false;
    for (const fs::path& marker : markers) {
        force_clean = force_clean || platform::fs::disk::entry(marker, platform::fs::disk::Links::own).exists();
    }
    const backends::v9::NativeGraphInputs inputs{&request, &scope, builds_root, force_clean};
    std::optional<CompileOutcome> built =
        ZARN_TRY(backends::v9::run_native_graph_build(sink, inputs, v9_config));
    if (!built) {
        const backends::linux_worker::LinuxWorkerInputs worker{&request, &scope, builds_root, force_clean,
                                                               worker_results};
        built = ZARN_TRY(backends::linux_worker::run_linux_worker_build(sink, worker, worker_config));
    }
    if (built && force_clean) {
        for (const fs::path& marker : markers) {
            std::error_code ignored;
            fs::remove(marker, ignored);
        }
    }
    return built;
}

}  // namespace zarn::engine::orchestrator
