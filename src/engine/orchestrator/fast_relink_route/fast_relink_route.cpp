/*
 * Runs a prepared compile through the relink pipeline first and decides what happens when that
 * fails. The caller asks the gate function, then starts the route, which seeds the property cache,
 * builds the relink request and runs the relink. Success goes on to the commit step and its
 * outcome. A failure passes through the fallback, which logs the reason, may drop the property
 * file and resets the build folder. Only after that does the caller get FastRelinkFallback; an
 * error from the fallback itself ends the route as an error.
 */
#include "engine/orchestrator/fast_relink_route/fast_relink_route.hpp"

#include <system_error>

#include <fmt/format.h>

#include "engine/fast_relink/profile_cache_folders.hpp"
#include "engine/fast_relink/relink_pipeline.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/orchestrator/build_commit/build_commit.hpp"
#include "platform/fs/file_access.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"

namespace zarn::engine::orchestrator {

namespace fs = std::filesystem;

namespace {

// Replaces the compiler's own text in the timing warning; the raw text then follows in a separate
// diagnostic line.
constexpr std::string_view k_compile_failed_detail =
    "Compilation bypassed due to error; falling back to arduino-cli to confirm.";

// Joins three sources into one request: what the user asked for, the folders laid out for this
// run, and what the earlier comparison found out about changes.
fast_relink::FastRelinkRequest relink_request(const CompileRequest& request, const PreparedRun& run,
                                              const exact_match::AttemptFacts& facts) {
    const RunLayout& layout = run.layout;
    fast_relink::FastRelinkRequest relink;
    relink.arduino_cli = layout.cli_executable;
    relink.sketch_source = request.code;
    relink.board = request.board;
    relink.library_dirs = run.libraries;
    relink.build_path = layout.build_folder;
    relink.sketch_dir = layout.sketch_folder;
    // The same path is seeded before the relink and removed by the fallback on a property failure,
    // so all three must keep using the layout's field.
    relink.props_cache_path = layout.relink_properties_file;
    relink.build_signature = request.build_signature;
    relink.toolchain_identity = request.toolchain_lease.toolchain_identity;
    // A rebuilt header whitelist hands over every current header as added.
    relink.added_headers = facts.added_include_headers;
    relink.toolchain_root = request.sysroot.root;
    relink.build_cache_root = layout.cache_root;
    relink.jobs = request.jobs;
    relink.profile = request.profile;
    // These two flags come from separate facts: unchanged dependency inputs allow the ccdb step to
    // be skipped, while a changed dependency graph marks the include set as changed.
    relink.skip_ccdb = facts.dependency_inputs_unchanged;
    relink.include_set_changed = facts.dependency_graph_changed;
    return relink;
}

// Searches for the markers anywhere in the message, so text wrapped around the original failure
// does no harm. "show-properties failed: no platform" matches the third marker, while "link
// failed: x" matches none. The match is on exact wording, so a reworded pipeline message needs its
// marker changed here too.
bool names_property_failure(std::string_view raw) {
    for (const std::string_view marker :
         {"missing build.project_name", "missing recipe.c.combine.pattern", "show-properties failed"}) {
        if (raw.find(marker) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Attempts count from zero, so attempt 1 is already a retry and is turned down even if the gate
// still allows the route.
bool takes_fast_relink_route(const CompileRequest& request, std::uint64_t attempt,
                             const exact_match::AttemptFacts& facts) {
    return !request.locked && attempt == 0 && facts.fast_relink_probe_allowed;
}

Result<void> fall_back_from_fast_relink(BuildEventSink& sink, const RunLayout& layout, const Error& failure,
                                        const build_services::BuildContext& context) {
    const std::string& raw = failure.message;
    // The marker may stand anywhere: "sketch compile failed: compile failed: x.ino:1: error"
    // counts as a compile failure. Other failures keep their raw text as the detail.
    const bool compile_failed = raw.find("compile failed:") != std::string::npos;
    const std::string detail = compile_failed ? std::string(k_compile_failed_detail) : raw;
    sink.log_line(fmt::format("[ZARN_DIAG] fast_relink_fallback_code={}\n",
                              pipeline::describe_fast_relink_failure(failure)));
    sink.log_line(fmt::format(
        "[Timing WARN] Fast Relink bypassed, falling back to arduino-cli compile:\n{}\n", detail));
    // The two differ only for a compile failure, where the fixed sentence hid the raw text.
    // Otherwise the warning has already shown it, and a second line would repeat it.
    if (detail != raw) {
        sink.log_line(fmt::format("[DIAG] Fast Relink raw failure detail:\n{}\n", raw));
    }
    if (names_property_failure(raw)) {
        // The error_code overload reports a failed removal without throwing, and a file that does
        // not exist is no error to it. Either way the fallback carries on to the folder reset.
        std::error_code ignored;
        fs::remove(layout.relink_properties_file, ignored);
        sink.log_line("[WARN] Fast Relink metadata cache invalidated due to property resolution error.\n");
    }
    // A failed reset must stop the compile, since objects left by the broken relink could
    // otherwise mix with the full build. The error carries the raw relink failure in its message
    // and the reset error as its cause.
    if (auto reset = fast_relink::reset_dependency_build_path(layout.build_folder); !reset) {
        return fail_with_cause("refusing to compile with partial Fast Relink state after fallback: " + raw,
                               std::move(reset.error()));
    }
    sink.log_line(
        "[INFO] Fast Relink fallback guard: cleared the target build directory before Arduino CLI "
        "fallback.\n");
    // Checked last, so the logging and cleanup above are complete whatever the check returns.
    return build_services::check_build_canceled(context);
}

Result<FastRelinkRouteEnd> run_fast_relink_route(BuildEventSink& sink, const CompileRequest& request,
                                                 const PreparedRun& run,
                                                 const exact_match::AttemptFacts& facts,
                                                 const build_services::BuildContext& context) {
    const RunLayout& layout = run.layout;
    // Has to come before the relink, which is given the same property file path. Finding nothing
    // to seed from is no failure; the relink simply starts without the log line.
    if (const auto seeded = fast_relink::load_relink_props_cache(
            request.sysroot.root, layout.metadata_folder, request.board,
            pipeline::build_cache::fqbn_cache_key_of(request.board), request.build_signature,
            layout.relink_properties_file, request.profile)) {
        sink.log_line(fmt::format("[INFO] Fast Relink metadata cache seeded from '{}' profile\n", *seeded));
    }
    // Both callbacks hold the sink by reference, so the events must not outlive this call.
    const fast_relink::RelinkEvents events{
        [&sink](std::string_view line) { sink.log_line(line); },
        [&sink](float percent, std::string_view text) { sink.progress(percent, text); }};
    // The application holds the board's compile lock for the whole run, so this run's refreshes are the
    // only ones of its build folder.
    fast_relink::RefreshLockRegistry locks;
    // Taken before the relink begins, so the time handed to the commit is not later than any work
    // the relink does.
    const std::timespec relink_started = platform::fs::file_clock_now();
    auto relinked = fast_relink::run_fast_relink(relink_request(request, run, facts), events, locks, context);
    if (!relinked) {
        // Leaves early if the fallback fails, so FastRelinkFallback is returned only when the
        // build folder has been reset.
        ZARN_TRY(fall_back_from_fast_relink(sink, layout, relinked.error(), context));
        return FastRelinkFallback{};
    }
    // The summary lines and log are moved out of the relink result, which must not be read for
    // them afterwards.
    return commit_fast_relink(sink,
                              FastRelinkCommitInputs{request, run, std::move(relinked->summary_lines),
                                                     relinked->warning_count, std::move(relinked->log),
                                                     relink_started},
                              context);
}

}  // namespace zarn::engine::orchestrator
