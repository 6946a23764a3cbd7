/*
 * Prepares the build folder for an Arduino CLI compile that may not trust the old dependency
 * graph, and settles the result once the CLI has exited. run_release_core_seed_route tries three
 * ways in order: stage a Core seed, keep the folder for the CLI's incremental rules, or empty it.
 * An error while staging is not returned but becomes the reason given in the "clean miss" log
 * line. A staged seed must later go to finish_staged_seed, which checks it after a successful run
 * and removes its quarantine.
 */
#include "engine/orchestrator/release_core_seed_route/release_core_seed_route.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/time/elapsed.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/fast_relink/profile_cache_folders.hpp"
#include "engine/pipeline/board_preflight/board_preflight.hpp"
#include "engine/pipeline/leased_properties/leased_properties.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/pipeline/release_core_seed_step/release_core_seed_step.hpp"

namespace zarn::engine::orchestrator::release_core_seed_route {

namespace fs = std::filesystem;
namespace seed = release_core_seed;
using Clock = std::chrono::steady_clock;

namespace {

// All four conditions must hold. A request that fails one skips staging altogether and keeps the
// general miss text.
bool qualifies(const CompileRequest& request) {
    return request.profile == CompileProfileKind::release && !request.locked && request.board.is_avr() &&
           request.native_relink_access.mode == pipeline::NativeRelinkAccessMode::certified;
}

// Every early return here, whether from ZARN_TRY or fail, ends up as a miss reason in the caller
// and does not fail the compile.
Result<seed::StagedReleaseCoreSeed> stage_seed(const CompileRequest& request, const PreparedRun& run) {
    const RunLayout& layout = run.layout;
    const pipeline::LeasedProperties leased = ZARN_TRY(pipeline::resolve_leased_platform_properties(
        {request.sysroot.root,
         request.board.text(),
         layout.build_folder,
         layout.sketch_folder,
         layout.sketch_name + ".ino",
         {}},
        request.board, layout.builds_root, request.toolchain_lease));
    // Refers to data reached through `leased`, which therefore has to stay alive until the digest
    // below has been taken.
    const platform_config::PlatformPropertyMap& properties = *leased.properties;
    const auto platform_root = pipeline::release_core_seed_step::resolve_installed_platform_root(
        request.sysroot.root, request.board);
    if (!platform_root) {
        return fail("ReleaseCoreSeed cannot resolve the installed AVR platform root");
    }
    seed::ReleaseCoreSeedRequest seed_request;
    seed_request.board = request.board;
    seed_request.cli_version = build_services::resolve_arduino_cli_version(request.sysroot.root);
    seed_request.toolchain_key = request.toolchain_lease.toolchain_identity;
    seed_request.authorization_key = request.native_relink_access.access_id;
    seed_request.property_contract_sha256 = pipeline::native_release_properties_digest(properties);
    seed_request.build_dir = layout.build_folder;
    seed_request.platform_root = *platform_root;
    seed_request.metadata_root = layout.metadata_folder;
    seed_request.certificate_path = layout.release_core_seed_certificate;
    seed_request.cli_executable = layout.cli_executable;
    // The sketch folder is the only process root, and it is entered only after validation against
    // builds_root; a refusal ends staging before the seed is loaded.
    seed_request.process_roots = {
        ZARN_TRY(pipeline::validate_managed_cli_cwd(layout.sketch_folder, layout.builds_root))};
    seed_request.toolchain_identity_generation = request.toolchain_lease.package_generation;
    // The request is moved into the loader, so the code below reads `layout` and no longer
    // `seed_request`.
    seed::LoadedReleaseCoreSeed loaded = ZARN_TRY(seed::load_release_core_seed(std::move(seed_request)));
    // The quarantine call needs the parent folder. A bare "build" has none, while "builds/build"
    // gives "builds". Checking here stops the attempt before the old graph is set aside.
    if (!layout.build_folder.has_parent_path()) {
        return fail("ReleaseCoreSeed build path has no managed parent");
    }
    return seed::quarantine_and_restore_seed(std::move(loaded), layout.build_folder.parent_path());
}

// The Arduino CLI compiles again what its file times, dependency files and build options say changed;
// content that changed behind those times (a library put back with its old file times) it cannot see.
bool cli_can_use_build_folder(const fs::path& build, const exact_match::AttemptFacts& facts) {
    // Changed library sources decide the answer without looking at the folder. An error from the
    // folder check simply means no; its text is dropped.
    return !facts.library_sources_changed && fast_relink::check_plain_build_folder(build).has_value();
}

}  // namespace

Result<StagedSeed> run_release_core_seed_route(BuildEventSink& sink, const CompileRequest& request,
                                               const PreparedRun& run, exact_match::AttemptFacts& facts) {
    // A missing file is no error for fs::remove, and a failed removal is deliberately not
    // reported: the route goes on either way.
    std::error_code ignored;
    fs::remove(run.layout.relink_properties_file, ignored);
    const auto start = Clock::now();
    // Both facts are withdrawn before the first branch, so they are false on every return path,
    // the failing one included. library_sources_changed is left alone because the folder check
    // below still reads it.
    facts.fast_relink_probe_allowed = false;
    facts.dependency_inputs_unchanged = false;

    // The reason logged for a request that does not qualify; a failed staging replaces it with its
    // own error.
    Error miss("this request has no locally qualified AVR ReleaseCoreSeed capability");
    if (qualifies(request)) {
        auto staged = stage_seed(request, run);
        if (staged) {
            // Announces the staging only. Whether the build counts as core-seeded is not known
            // until finish_staged_seed has run its proof, so no build mode is printed here.
            sink.log_line(fmt::format(
                "[INFO] ReleaseCoreSeed v1 staged: quarantined the old dependency graph and restored only {} "
                "verified Core/variant file(s), {} bytes; final reuse status will be decided after Arduino "
                "CLI "
                "exits.\n[Timing DIAG] ReleaseCoreSeed validate+quarantine: {}ms\n",
                staged->seed.file_count, staged->seed.total_bytes, time::elapsed_milliseconds(start)));
            // Moved out last, after the log line has read the file and byte counts.
            return StagedSeed(std::move(*staged));
        }
        miss = std::move(staged).error();
    }
    // Also reached after a failed staging, so the folder is judged in the state that attempt left
    // it.
    if (cli_can_use_build_folder(run.layout.build_folder, facts)) {
        sink.log_line(fmt::format("[INFO] ReleaseCoreSeed v1 clean miss ({}ms): {}. Kept the target build "
                                  "directory for the Arduino CLI's own incremental rules.\n",
                                  time::elapsed_milliseconds(start), miss.message));
        // A successful result holding an empty optional: the caller compiles without a seed and
        // has nothing to finish.
        return StagedSeed();
    }
    // The only error this function returns. Compiling on in a folder that could not be emptied
    // might link objects left from the old graph.
    if (auto reset = fast_relink::reset_dependency_build_path(run.layout.build_folder); !reset) {
        return fail_with_cause("refusing to compile with object files from an unprovable dependency graph",
                               std::move(reset).error());
    }
    sink.log_line(
        fmt::format("[INFO] ReleaseCoreSeed v1 clean miss ({}ms): {}. Cleared the complete target build "
                    "directory before authoritative Arduino CLI compilation.\n",
                    time::elapsed_milliseconds(start), miss.message));
    return StagedSeed();
}

// A failed proof and a failed cleanup are only logged. The one error returned is a build path
// without a parent, so success here does not mean that the seed was proved.
Result<void> finish_staged_seed(BuildEventSink& sink, build_services::BoundedBuildLog& log,
                                const seed::StagedReleaseCoreSeed& staged, bool cli_succeeded) {
    // After a failed CLI run there is no proof and no message about one; control goes straight to
    // the cleanup.
    if (cli_succeeded) {
        // The build mode line is written in this branch alone, so a proof that does not pass
        // leaves the build reported as an ordinary CLI compile.
        if (auto proof = seed::verify_seed_staged_proof(staged); proof) {
            log_to_both(
                sink, log,
                "[INFO] ReleaseCoreSeed v1 post-CLI proof passed: Core/variant content and modification "
                "times were unchanged.\n[ZARN_BUILD_MODE] arduino-cli-core-seeded\n");
        } else {
            log_to_both(
                sink, log,
                fmt::format("[INFO] ReleaseCoreSeed v1 post-CLI proof did not pass; compilation remains "
                            "valid but is reported as the normal Arduino CLI route: {}\n",
                            proof.error().message));
        }
    }
    // Taken from the staged request, so the removal is given the same parent folder that the
    // quarantine call received.
    const fs::path& build = staged.seed.request.build_dir;
    if (!build.has_parent_path()) {
        return fail("ReleaseCoreSeed build path has no managed parent after CLI exit");
    }
    // A fresh start time, so that the timing line covers the removal and not the proof.
    const auto start = Clock::now();
    // A quarantine that cannot be removed costs a warning, not the finished compile.
    if (auto removed = seed::remove_seed_quarantine(staged.quarantine_path, build.parent_path()); !removed) {
        log_to_both(
            sink, log,
            fmt::format("[WARN] ReleaseCoreSeed owned quarantine could not be removed after Arduino CLI "
                        "exited; it was retained for safe cleanup: {}\n",
                        removed.error().message));
    } else {
        log_to_both(sink, log,
                    fmt::format("[Timing DIAG] ReleaseCoreSeed post-CLI quarantine cleanup: {}ms\n",
                                time::elapsed_milliseconds(start)));
    }
    return {};
}

}  // namespace zarn::engine::orchestrator::release_core_seed_route
