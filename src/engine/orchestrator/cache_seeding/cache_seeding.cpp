/*
 * Prepares the sketch and build folders for one compile attempt and records in AttemptFacts which
 * routes remain open. seed_attempt_cache runs the steps in a fixed order: preflight, clearing,
 * marker removal, sketch file, build folder, Core seeding, then the gates and the changed
 * dependency graph. Failures in the preparation steps end the attempt, whereas a failed Core seed
 * is only logged as a warning. The helpers pass their decisions on through the caller's facts, so
 * a later step relies on what an earlier one stored there.
 */
#include "engine/orchestrator/cache_seeding/cache_seeding.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/fast_relink/profile_cache_folders.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "engine/orchestrator/build_metadata/build_metadata.hpp"
#include "engine/pipeline/build_cache/cache_invalidation.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/core_cache/prebuilt_core.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::orchestrator::cache_seeding {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds only the read used for the comparison, at 67,108,864 bytes; writing the sketch is not
// limited by it.
constexpr std::size_t k_sketch_file_max_bytes = 64 * 1024 * 1024;

// These profiles may take a Core from a sibling profile, and they are also the ones whose include
// whitelist can be rebuilt after a graph change.
bool is_sibling_seeded_profile(CompileProfileKind profile) {
    return profile == CompileProfileKind::quick_fast || profile == CompileProfileKind::shared_fast;
}

// Every profile other than quick-fast gets the second label, so a caller must first have checked
// is_sibling_seeded_profile, as seed_build_folder does.
std::string_view fast_profile_label(CompileProfileKind profile) {
    return profile == CompileProfileKind::quick_fast ? "Quick-fast" : "Shared-fast";
}

std::vector<std::string> all_headers(const build_services::PreprocessorDependencyScan& probe) {
    return {probe.headers.begin(), probe.headers.end()};
}

// Removes the build path when either refresh flag is set and something exists there. The flags are
// read but not reset, so a further run with the same facts clears the path again.
Result<void> clear_unauthenticated_build(const CacheSeedingInput& input, const AttemptFacts& facts,
                                         const LogLine& log_line) {
    if ((!facts.integrity_refresh_required && !facts.qualification_refresh_required) ||
        !platform::fs::disk::exists(input.build_folder, platform::fs::disk::Links::own)) {
        return {};
    }
    if (Result<bool> removed = pipeline::build_cache::remove_cache_path(input.build_folder); !removed) {
        return fail_with_cause(
            "failed to clear unauthenticated or incomplete build cache before recompilation: " +
                input.build_folder.string(),
            std::move(removed).error());
    }
    // The two reasons are reported independently: with both flags set, one removal produces both
    // log lines.
    if (facts.integrity_refresh_required) {
        log_line(
            "[INFO] Build integrity refresh: cleared artifacts that were not authenticated by current "
            "BuildMeta and "
            "Core v6 identities.\n");
    }
    if (facts.qualification_refresh_required) {
        log_line(
            "[INFO] Qualification evidence refresh: cleared the stale build path so compiler warnings and "
            "resource "
            "usage are measured again.\n");
    }
    return {};
}

// Rewrites the sketch file only when its content differs, so an unchanged sketch keeps its time.
Result<void> sync_sketch_file(const CacheSeedingInput& input, const std::string& file_name,
                              const LogLine& log_line) {
    const fs::path sketch_file = input.sketch_folder / file_name;
    const Result<std::string> existing =
        platform::fs::read_regular_file_bounded(sketch_file, k_sketch_file_max_bytes);
    if (existing.value_or(std::string()) == input.code) {
        log_line("[DIAG] Sketch file unchanged; preserving mtime for cache reuse.\n");
        return {};
    }
    // A failed write returns here, so the line about the update is logged only after the new
    // content is in place.
    ZARN_TRY(
        platform::fs::write_file_atomically(sketch_file, input.code, platform::fs::Durability::rebuildable));
    log_line("[DIAG] Sketch file updated (content changed).\n");
    return {};
}

// A prebuilt Core, or for a quick-fast or shared-fast build a sibling profile's Core; whether one was
// injected from the prebuilt repository, and whether any Core arrived.
struct Seeding {
    // Implies seeded. A Core from a sibling sets only seeded, which keeps it from counting as a
    // verified fresh Core later.
    bool injected = false;
    bool seeded = false;
};

// Tries the prebuilt repository first and a sibling profile second. Errors from either source
// become warnings, because the attempt can go on without a seeded Core.
Seeding seed_build_folder(const CacheSeedingInput& input, const LogLine& log_line) {
    Seeding seeding;
    // An unlocked Release skips the prebuilt Core and is no sibling-seeded profile either, so it
    // gets no seed at all. A locked Release tries the prebuilt Core only.
    const bool release_unlocked = input.profile == CompileProfileKind::release && !input.locked;
    if (!release_unlocked) {
        const Result<bool> injected = pipeline::core_cache::inject_prebuilt_core(
            *input.sysroot, *input.board, input.profile, input.build_folder, *input.expected_core);
        // An error ends the seeding without trying a sibling. A false value, in contrast, just
        // means that nothing was injected, and the sibling lookup follows.
        if (!injected) {
            log_line(fmt::format("[WARN] Prebuilt core injection skipped: {}\n", injected.error().message));
            return seeding;
        }
        if (*injected) {
            log_line("[INFO] Core cache injected directly from prebuilt_cores repository\n");
            return {.injected = true, .seeded = true};
        }
    }
    if (!is_sibling_seeded_profile(input.profile)) {
        return seeding;
    }
    const Result<std::optional<std::string>> sibling = pipeline::core_cache::seed_profile_cache_from_sibling(
        input.cache_root, input.board_key, input.build_folder, *input.expected_core);
    if (!sibling) {
        log_line(fmt::format("[WARN] {} cache seed skipped: {}\n", fast_profile_label(input.profile),
                             sibling.error().message));
    } else if (*sibling) {
        // The first dereference unwraps the Result and the second the optional, giving the name of
        // the profile that supplied the Core.
        log_line(fmt::format("[INFO] {} cache seeded from '{}' profile cache\n",
                             fast_profile_label(input.profile), **sibling));
        seeding.seeded = true;
    }
    return seeding;
}

// Recognises the first quick-fast build on a freshly injected Core, where no compile database and
// no backup of an earlier sketch exist. Any requested library, a lock or a repeated attempt rules
// it out.
void consider_ready_install(const CacheSeedingInput& input, bool has_database, bool verified_fresh_core,
                            AttemptFacts& facts, const LogLine& log_line) {
    if (has_database || input.profile != CompileProfileKind::quick_fast || input.locked ||
        input.attempt != 0 || !verified_fresh_core ||
        platform::fs::disk::exists(input.backup_file, platform::fs::disk::Links::own) ||
        !input.libraries.empty()) {
        return;
    }
    // Includes that depend on conditions or macros cannot be listed reliably from the scan, so
    // this path is given up and the facts stay as they were.
    if (!input.probe->synthesis_safe) {
        log_line(
            "[INFO] Ready-install Fast Relink skipped: conditional, macro, or continued preprocessor "
            "dependency "
            "requires Arduino CLI discovery.\n");
        return;
    }
    // Set even for a sketch without includes. It also keeps the headers added below from being
    // taken for a changed dependency graph in seed_attempt_cache.
    facts.ready_install_seed = true;
    if (input.probe->headers.empty()) {
        return;
    }
    // There is no earlier build to compare with, so every current header counts as added; a sketch
    // that includes only Servo.h yields one entry, servo.h.
    facts.added_include_headers = all_headers(*input.probe);
    facts.header_whitelist_rebuilt = true;
    log_line(
        fmt::format("[INFO] Ready-install Fast Relink: verified fresh Core seed; treating {} current include "
                    "header(s) as added "
                    "[{}].\n",
                    facts.added_include_headers.size(), fmt::join(facts.added_include_headers, ", ")));
}

// Can only open the gate, never close it. It acts on the first unlocked attempt, and only when a
// Core archive already lies in the build folder, whether seeded just now or left by an earlier
// build.
void force_fast_relink_gate(const CacheSeedingInput& input, bool seeded, bool cold_library_first_pass,
                            AttemptFacts& facts, const LogLine& log_line) {
    if (input.locked || input.attempt != 0 || facts.fast_relink_probe_allowed ||
        !platform::fs::disk::exists(pipeline::core_cache::core_archive_path(input.build_folder),
                                    platform::fs::disk::Links::own)) {
        return;
    }
    // Libraries were requested but no compile database describes how to build them, so the gate
    // stays as it is. The message is limited to the fast profiles, since the code below would not
    // open the gate for others.
    if (cold_library_first_pass) {
        if (is_sibling_seeded_profile(input.profile)) {
            log_line(
                "[INFO] Fast Relink gate: cold library first-pass without compile_commands.json; using "
                "arduino-cli to "
                "seed reliable metadata\n");
        }
        return;
    }
    if (input.profile == CompileProfileKind::shared_fast) {
        facts.fast_relink_probe_allowed = true;
        log_line("[INFO] Fast Relink gate: forcing shared-fast probe from existing core cache\n");
    } else if (input.profile == CompileProfileKind::quick_fast) {
        facts.fast_relink_probe_allowed = true;
        // The seeded flag changes only the wording here; the gate opens in both cases.
        log_line(seeded ? "[INFO] Fast Relink gate: forcing quick-fast probe from seeded cache\n"
                        : "[INFO] Fast Relink gate: forcing quick-fast probe from existing core (warmup)\n");
    }
}

// A file that is already absent counts as removed, so a refresh can be repeated or run where some
// state was never written. Other failures carry the system's text for errno, which is read before
// another call can change it.
Result<void> remove_if_present(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
        return {};
    }
    return fail_with_cause("failed to revoke native graph evidence", Error{std::strerror(errno)});
}

// Drops the native state of a Release build whose includes changed while the sources of its old graph
// stayed as they were: the build folder stays, and the Arduino CLI's own incremental rules resolve the
// current library graph again and decide what it compiles.
Result<void> refresh_native_dependencies(const CacheSeedingInput& input, AttemptFacts& facts,
                                         const LogLine& log_line) {
    // State is deleted before any fact changes, so a failure in one of these steps leaves the
    // facts untouched.
    if (auto removed = native_relink::avr::remove_state_file_pair(input.native_relink_manifest,
                                                                  input.native_relink_source_backup);
        !removed) {
        return std::unexpected(Error{removed.error().detail});
    }
    ZARN_TRY(remove_if_present(input.relink_props_file));
    ZARN_TRY(remove_if_present(input.esp32_library_relink_manifest));
    // The clock starts after the deletions, so the logged time covers the folder check alone.
    const Clock::time_point start = Clock::now();
    ZARN_TRY(fast_relink::check_plain_build_folder(input.build_folder));
    log_line(
        fmt::format("[INFO] Native CLI dependency refresh: kept the build folder for the Arduino CLI's own "
                    "incremental rules; it resolves the current library graph and runs all native hooks.\n"
                    "[Timing DIAG] Native CLI dependency refresh: {}ms\n",
                    time::elapsed_milliseconds(start)));
    // With the gate closed and the inputs marked as changed, the attempt cannot rely on the old
    // graph whose state was just removed.
    facts.fast_relink_probe_allowed = false;
    facts.dependency_inputs_unchanged = false;
    return {};
}

}  // namespace

// The record is marked done only on success, so a call after a failure checks again. The duration
// is stored and logged in both cases, ahead of the blocked line.
Result<void> run_board_preflight_once(const pipeline::BoardPreflightRequest& request,
                                      const pipeline::BuildScope& scope, PreflightRecord& record,
                                      const LogLine& log_line) {
    if (record.done) {
        return {};
    }
    const Clock::time_point start = Clock::now();
    Result<void> checked = pipeline::board_runtime_preflight(request, scope);
    record.milliseconds = time::elapsed_milliseconds(start);
    log_line(fmt::format("[Timing DIAG] Runtime tool preflight: {}ms\n", *record.milliseconds));
    if (!checked) {
        log_line(fmt::format("[BLOCKED] {}\n", checked.error().message));
        return checked;
    }
    record.done = true;
    return {};
}

// Updates the facts in place while it runs. An error can therefore leave the sketch or build
// folder partly prepared, but once the marker is gone no metadata claims a finished build.
Result<CacheSeedingResult> seed_attempt_cache(const CacheSeedingInput& input, AttemptFacts& facts,
                                              PreflightRecord& preflight, const LogLine& log_line) {
    ZARN_TRY(run_board_preflight_once(*input.preflight, *input.scope, preflight, log_line));
    ZARN_TRY(clear_unauthenticated_build(input, facts, log_line));
    // Must come before the sketch and the Core are written: if the attempt stops halfway, a
    // remaining marker would describe a build that the folders no longer match.
    ZARN_TRY(build_metadata::invalidate_build_meta_commit_marker(input.meta_file));
    const std::string sketch_file_name = std::string(input.sketch_name) + ".ino";
    // The current file name is passed along so that this sketch survives the cleanup and can keep
    // its time in the next step.
    pipeline::remove_stale_sketch_files(input.sketch_folder, sketch_file_name);
    ZARN_TRY(sync_sketch_file(input, sketch_file_name, log_line));
    std::error_code error;
    // The folder may have been cleared above or never have existed; an existing directory is not
    // an error for this call.
    fs::create_directories(input.build_folder, error);
    if (error) {
        return fail("{}", error.message());
    }

    const Seeding seeding = seed_build_folder(input, log_line);
    // Looked up after the seeding, so the answer describes the folder as the following steps will
    // find it.
    const bool has_database = platform::fs::disk::exists(input.build_folder / "compile_commands.json",
                                                         platform::fs::disk::Links::own);
    const bool cold_library_first_pass = !has_database && !input.libraries.empty();
    const fs::path core_archive = pipeline::core_cache::core_archive_path(input.build_folder);
    // Injection in this very run is required along with the archive and a matching identity, so a
    // Core left by an earlier build does not qualify.
    const bool verified_fresh_core =
        seeding.injected && platform::fs::disk::is_plain_file(core_archive) &&
        pipeline::core_cache::has_core_cache_identity(input.build_folder, *input.expected_core);
    // Has to run before the graph decision below, which reads ready_install_seed.
    consider_ready_install(input, has_database, verified_fresh_core, facts, log_line);
    force_fast_relink_gate(input, seeding.seeded, cold_library_first_pass, facts, log_line);

    CacheSeedingResult result;
    result.esp32_library_replay = facts.esp32_manifest_carried && input.esp32_library_probe;
    // With servo.h added, the graph counts as changed after an ordinary build, but not after a
    // ready-install seed, where the same header is merely new to an empty folder.
    facts.dependency_graph_changed =
        (!facts.added_include_headers.empty() || facts.include_headers_removed ||
         facts.preprocessor_dependency_changed || facts.library_sources_changed) &&
        !facts.ready_install_seed;
    if (!facts.dependency_graph_changed) {
        return result;
    }
    const bool probe_complete = input.probe->synthesis_safe;
    // Rebuilding the whitelist needs a Core archive, a compile database and a fully understood
    // include scan. It has no limit on the attempt number, unlike the gate above.
    if (is_sibling_seeded_profile(input.profile) && !input.locked &&
        platform::fs::disk::is_file(core_archive, platform::fs::disk::Links::own) &&
        platform::fs::disk::is_file(input.build_folder / "compile_commands.json",
                                    platform::fs::disk::Links::own) &&
        probe_complete) {
        // The full current list replaces the difference, because a removed header or a changed
        // library cannot be expressed as an addition.
        facts.added_include_headers = all_headers(*input.probe);
        facts.header_whitelist_rebuilt = true;
        // Opens the gate even where force_fast_relink_gate left it closed, for example on a second
        // attempt.
        facts.fast_relink_probe_allowed = true;
        facts.dependency_inputs_unchanged = false;
        log_line(
            fmt::format("[INFO] Dependency graph changed: rebuilding the Fast Relink whitelist from all {} "
                        "current include "
                        "header(s).\n",
                        facts.added_include_headers.size()));
        return result;
    }
    // Lets a first, unforced Release attempt keep its folder when only includes changed. Changed
    // library sources exclude it. For an AVR board access must be disabled: a certified AVR build
    // falls through to the graph routes, while a native ESP32 target qualifies in either mode.
    const bool native_refresh = !input.clean_fallback && input.profile == CompileProfileKind::release &&
                                !input.locked &&
                                (input.authorization == pipeline::NativeRelinkAccessMode::disabled ||
                                 pipeline::is_esp32_native_target(*input.board)) &&
                                input.attempt == 0 && facts.reusable_except_code &&
                                !facts.library_sources_changed && !input.force_requested && probe_complete;
    if (native_refresh) {
        ZARN_TRY(refresh_native_dependencies(input, facts, log_line));
        return result;
    }
    // Neither the whitelist nor the native refresh handled the change, so the caller has to
    // consider the graph routes first.
    result.graph_change_routes_first = true;
    return result;
}

}  // namespace zarn::engine::orchestrator::cache_seeding
