#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/fast_relink/ccache_environment.hpp"
#include "engine/fast_relink/command_runners.hpp"
#include "engine/fast_relink/dependency_cache.hpp"
#include "engine/fast_relink/input_facts.hpp"
#include "engine/fast_relink/relink_pipeline.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/platform_config/recipe_values.hpp"
#include "platform/fs/file_access.hpp"

// The state one relink carries from phase to phase, and the phases themselves.
namespace zarn::engine::fast_relink::relink {

using platform_config::PlatformPropertyMap;

struct RelinkRun {
    RelinkRun(const FastRelinkRequest& request_, const RelinkEvents& events_, RefreshLockRegistry& locks_,
              const build_services::BuildContext& context_)
        : request(request_),
          events(events_),
          locks(locks_),
          context(context_),
          inputs(request_.toolchain_root) {}

    const FastRelinkRequest& request;
    const RelinkEvents& events;
    RefreshLockRegistry& locks;
    const build_services::BuildContext& context;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // What the run has looked up about the dependency rows' inputs: the cache staging and the test of
    // the dependency objects share it, so each header's time is taken once per run.
    InputFacts inputs;

    std::filesystem::path root_sketch;
    std::string override_signature;
    CcacheEnvironment ccache;
    PlatformPropertyMap properties;
    std::string project_name;
    std::string link_pattern;
    bool refreshed = false;
    // The database rows last found to meet the fast contract, with its summary.
    std::shared_ptr<const std::vector<CompileCommandEntry>> verified_rows;
    std::string verified_contract;

    std::vector<CompileCommandEntry> rows;
    CompileCommandEntry sketch_row;
    std::filesystem::path sketch_object;
    build_services::BoundedBuildLog log;
    build_services::CliOutputAnalyser output;

    std::filesystem::path ccdb_path() const { return request.build_path / "compile_commands.json"; }
    // The database's rows, read again only when the file is no longer the one read last.
    Result<std::shared_ptr<const std::vector<CompileCommandEntry>>> database_rows();
    // Sends one line (a line feed is added) to the caller at once.
    void emit(std::string_view line) const;
    std::uint64_t elapsed_ms() const;
    DependencyCacheScope cache_scope() const;
    RunPlace place(std::optional<std::filesystem::path> folder = std::nullopt) const;

private:
    std::optional<platform::fs::FileIdentity> m_database_identity;
    std::shared_ptr<const std::vector<CompileCommandEntry>> m_database;
};

// A recipe line run as the relink runs tools: through the operator interpreter when it needs one, else
// split into words, where each marker of `values` is replaced inside its word; a runner failure reads
// "<shell_label><line>" or "<tokens_label><token list>".
Result<build_services::ManagedOutput> run_recipe_line(const RelinkRun& run, std::string_view line,
                                                      const RunPlace& place, std::string_view shell_label,
                                                      std::string_view tokens_label,
                                                      const platform_config::RecipeValues& values = {});

// Root sketch, override signature, ccache environment, properties and prebuild hooks.
Result<void> prepare_relink_inputs(RelinkRun& run);
// A compilation database that meets the profile's contract, with the current sketch translation.
Result<void> prepare_relink_database(RelinkRun& run);
// The database's rows proven once more; the sketch row found; the run's log opened.
Result<void> gate_final_database(RelinkRun& run);
// Dependency objects current, restored or compiled; the sketch compiled.
Result<void> compile_relink_objects(RelinkRun& run);
// The upload images of the linked ELF: the platform's image recipes (on ESP32 its complete Release ones,
// checked as one set); none but the removal of stale ones for a quick-fast ESP32 build.
Result<void> make_upload_artifacts(RelinkRun& run);
// The firmware linked from the objects and the Core archive, then its upload images and size.
Result<FastRelinkOutput> link_and_finish(RelinkRun& run);

}  // namespace zarn::engine::fast_relink::relink
