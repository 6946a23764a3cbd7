/*
 * Checks that an installed board's profiles really compile and records the proof in the board's
 * passport. A run takes the board's lock, evaluates the stored passport and stops early when the
 * content changed or the Core is unusable. Otherwise the profiles go one after another through the
 * same path: resolve and check the configuration, prepare the smoke sketches, compile each sketch,
 * gather its evidence and record it. Each recording replaces the working passport, which the next
 * profile then builds on, so the profiles must stay sequential. Progress events go out before and
 * after a profile, and the final result carries the last working passport.
 */
#include "app/compile/board_qualification/board_qualification.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/boards/board_lookups.hpp"
#include "app/boards/passport/evidence_recording.hpp"
#include "app/boards/passport/passport_evaluation.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/boards/passport/passport_generation.hpp"
#include "app/boards/passport/smoke_tests.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/runtime/timer_queue.hpp"
#include "base/time/elapsed.hpp"
#include "engine/board_options/option_matrix.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::compile {

namespace {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;
namespace passport = boards::passport;
using records::BoardPassport;
using records::BoardPassportProfile;
using records::ProfileQualificationOutcome;
using Clock = std::chrono::steady_clock;

// One lock per board id, so that two qualifications of a board never interleave their recordings.
std::shared_ptr<std::mutex> board_lock(std::string_view board_id) {
    // Guards only the map, and is released on return. The caller locks the board's own mutex
    // afterwards, so a long qualification of one board doesn't hold up the lookup for another.
    static std::mutex guard;
    static std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> locks;
    const std::lock_guard hold(guard);
    std::weak_ptr<std::mutex>& slot = locks[std::string(board_id)];
    // The map holds weak pointers, so a mutex lives as long as some caller keeps the shared
    // pointer. While one does, later callers get the same mutex; an expired slot means nobody can
    // be holding it, and a new mutex can take its place.
    std::shared_ptr<std::mutex> lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

// A declared timeout as a duration; beyond a year it is as good as none.
std::chrono::seconds smoke_time_limit(std::uint64_t seconds) {
    // The cap is 31,536,000 seconds: a declared 90 stays 90, while 40,000,000 becomes 31,536,000.
    // It also keeps a huge unsigned value from overflowing the signed count of the duration.
    constexpr std::uint64_t k_year = 365ULL * 24 * 3600;
    return std::chrono::seconds(std::min(seconds, k_year));
}

// Follows object keys downwards and gives null as soon as a step is not an object or lacks the
// key, so callers can probe a deep path without checking each level. The result points into the
// given value and is valid only while that value lives unchanged.
const json::Value* pointer(const json::Value& value, std::initializer_list<std::string_view> path) {
    const json::Value* current = &value;
    for (const std::string_view key : path) {
        if (current->kind() != json::Kind::object || (current = current->as_object().find(key)) == nullptr) {
            return nullptr;
        }
    }
    return current;
}

// Treats missing, non-string and empty values alike as null, which lets compile_smoke demand a
// field with one test. The text is borrowed from the JSON value, not copied.
const std::string* non_empty_text(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::string && !value->as_string().empty()
               ? &value->as_string()
               : nullptr;
}

// The state of one qualification run, used by one thread under the board's lock. The context and
// services are references and must outlive it; the manifest stays fixed, while working is replaced
// after each recorded profile.
struct Qualification {
    dispatch::CommandContext& context;
    CompileServices& services;
    std::string board_id;
    boards::InstalledBoardDirs dirs;
    json::Value manifest;
    stdfs::path toolchain_root;
    BoardPassport working;

    // The resolved FQBN of a profile whose declared configuration matches the installed board's menus.
    Result<std::string> environment_step(const BoardPassportProfile& profile) {
        const std::string resolved = ZARN_TRY(boards::resolve_target_board(context, profile.fqbn));
        const json::Value* declared = pointer(manifest, {"validation_profiles"});
        // A manifest without an array of validation profiles declares nothing to compare with, so
        // the resolved FQBN is accepted as it is. Once the array exists, the profile must be found
        // in it and pass the checks below.
        if (declared == nullptr || declared->kind() != json::Kind::array) {
            return resolved;
        }
        const auto found = std::ranges::find_if(declared->as_array(), [&](const json::Value& entry) {
            const json::Value* id = pointer(entry, {"id"});
            return id != nullptr && *id == json::Value(profile.id);
        });
        // The id comes from the passport and the entry from the manifest, so the two can disagree.
        // With duplicate ids the first entry counts.
        if (found == declared->as_array().end()) {
            return fail("Validation profile '{}' is not declared.", profile.id);
        }
        const json::Value* complete = pointer(*found, {"options_complete"});
        // Only the JSON value true is enough; a missing member, or the string "true", fails the
        // profile before its options are looked at.
        if (complete == nullptr || *complete != json::Value(true)) {
            return fail("Validation profile '{}' must declare options_complete: true.", profile.id);
        }
        const json::Value* options = pointer(*found, {"options"});
        if (options == nullptr || options->kind() != json::Kind::object) {
            return fail("Validation profile '{}' has no option map.", profile.id);
        }
        const json::Value* base = pointer(manifest, {"fqbn_base"});
        if (base == nullptr || base->kind() != json::Kind::string) {
            return fail("Board manifest has no fqbn_base");
        }
        const auto matrix = boards::query_board_details(context, base->as_string());
        // Without the installed menus the declared options can't be compared with anything, so the
        // profile fails here instead of passing unchecked.
        if (!matrix) {
            return fail("Installed board menu schema is unavailable for '{}'; refusing profile fallback.",
                        base->as_string());
        }
        std::map<std::string, std::string> selections;
        for (const json::Member& option : options->as_object()) {
            if (option.value.kind() == json::Kind::string) {
                selections[option.key] = option.value.as_string();
            }
        }
        ZARN_TRY(engine::board_options::validate_forge_board_configuration(profile.id, selections, *matrix));
        return resolved;
    }

    // The compile's result, or the timeout's text once the declared time ran out: the compile's process
    // tree is then killed, whatever the compile would have answered.
    Result<std::string> compile_within(std::optional<std::uint64_t> timeout_seconds,
                                       const CompileRequestBody& request) {
        // Without a declared timeout no timer is started and the compile runs until it ends by
        // itself.
        if (!timeout_seconds) {
            return run_compile_request(context, services, {}, request);
        }
        runtime::TimerQueue timer;
        // The callback keeps its own copy of the cancel handle and fires while run_compile_request
        // still occupies this thread. With a declared 90 seconds, a compile that would take 200 is
        // cancelled at about 90, returns, and is reported as a timeout below.
        const runtime::TimerQueue::TimerId deadline = timer.schedule_after(
            smoke_time_limit(*timeout_seconds),
            [cancel = request.cancel] { engine::build_services::request_build_cancel(*cancel); });
        Result<std::string> compiled = run_compile_request(context, services, {}, request);
        // In time only when the deadline had not fired yet: then it never will.
        if (!timer.cancel(deadline)) {
            return fail("Qualification compile exceeded the declared timeout of {} seconds.",
                        *timeout_seconds);
        }
        return compiled;
    }

    // The compiled form of one smoke test, or its failure text.
    Result<json::Object> compile_smoke(const passport::SmokeTest& test, const std::string& resolved,
                                       const std::string& source_sha256) {
        // Two kinds of failure leave this method differently. A returned error means there is no
        // usable build evidence, and smoke_result keeps only a hash of its text. A broken budget
        // still returns the full object, with its status changed to failed.
        CompileRequestBody request;
        request.code = test.source;
        request.board = engine::fqbn::decode_requested_board(resolved);
        request.board_package_id = board_id;
        // Ties the compile to the board, its installed content, the resolved FQBN, the test and
        // the sketch source, so a change in any of these gives a different fingerprint. The
        // content hash is read from working, hence from the latest recorded passport.
        request.workspace_fingerprint =
            fmt::format("board-qualification:{}:{}:{}:{}:{}", board_id, working.installed_content_sha256,
                        resolved, test.id, source_sha256);
        request.silent = true;
        request.qualification = true;
        // Must be set before compile_within, whose deadline dereferences it. Each test gets its
        // own handle, so a timeout of one test can't cancel the next.
        request.cancel = engine::build_services::new_build_cancel_handle();
        const std::string text = ZARN_TRY(compile_within(test.limits.timeout_seconds, request));
        Result<json::Value> result = json::parse(text);
        if (!result) {
            return fail("Compile result JSON is invalid: {}", result.error().message);
        }
        const std::string* path = non_empty_text(pointer(*result, {"path"}));
        std::error_code error;
        // A result that parses is not yet proof of a build: the reported folder must exist on
        // disk, and the partition table is read from it further down.
        if (path == nullptr || !disk::is_folder(*path)) {
            return fail("Qualification compile returned no verified build directory.");
        }
        const std::string* key =
            non_empty_text(pointer(*result, {"diagnostics", "environment", "toolchainKey"}));
        if (key == nullptr) {
            return fail("Qualification compile did not report a toolchain identity");
        }
        const std::string* signature =
            non_empty_text(pointer(*result, {"diagnostics", "environment", "buildSignature"}));
        if (signature == nullptr) {
            return fail("Qualification compile did not report a build signature");
        }
        const json::Value* log = pointer(*result, {"log"});
        const passport::SmokeUsage usage = passport::profile_usage_evidence(*result);
        json::Object smoke;
        smoke.set("status", "passed");
        // A missing or non-string log is hashed as empty text, so log_sha256 is present whatever
        // the compile reported.
        smoke.set("log_sha256", hash::sha256_hex(log != nullptr && log->kind() == json::Kind::string
                                                     ? std::string_view(log->as_string())
                                                     : std::string_view()));
        smoke.set("toolchain_key", *key);
        smoke.set("build_signature", *signature);
        smoke.set("timeout_enforced", true);
        if (test.limits.timeout_seconds) {
            smoke.set("declared_timeout_seconds", *test.limits.timeout_seconds);
        }
        for (const auto& [member, value] : {std::pair{"flash_used_bytes", usage.flash_used_bytes},
                                            {"ram_used_bytes", usage.ram_used_bytes},
                                            {"warning_count", usage.warning_count}}) {
            // An unmeasured figure is left out instead of being written as zero, which would read
            // as a real measurement.
            if (value) {
                smoke.set(member, *value);
            }
        }
        // Overrides the passed status set above. The measured figures stay in the object, and two
        // violations are joined as "first; second" in a single reason.
        if (const std::vector<std::string> violations = passport::check_declared_budgets(test.limits, usage);
            !violations.empty()) {
            smoke.set("status", "failed");
            smoke.set("failure_reason", fmt::format("{}", fmt::join(violations, "; ")));
        }
        const auto partition = passport::hash_partition_table(*path);
        const auto& board = request.board.target;
        // A missing partition table is an error only for boards of the esp32 package, or of
        // another package whose FQBN selects a PartitionScheme. Other boards simply carry no
        // partition members. The error discards the smoke object built so far, including its
        // measurements.
        if (!partition && board &&
            (board->package() == "esp32" || engine::fqbn::menu_option_value(*board, "PartitionScheme"))) {
            return fail(
                "ESP32 qualification build did not produce a hashable partitions.csv; refusing "
                "certification.");
        }
        if (partition) {
            smoke.set("partition_path", partition->first);
            smoke.set("partition_sha256", partition->second);
        }
        return smoke;
    }

    // Turns either outcome of compile_smoke into an evidence entry, so one failing test doesn't
    // stop the tests after it. The flag all_passed is shared by the profile's tests and can only
    // go from true to false.
    json::Value smoke_result(const passport::SmokeTest& test, const std::string& resolved, bool& all_passed) {
        const Clock::time_point start = Clock::now();
        const std::string source_sha256 = hash::sha256_hex(test.source);
        Result<json::Object> compiled = compile_smoke(test, resolved, source_sha256);
        json::Object smoke;
        if (compiled) {
            smoke = std::move(*compiled);
            smoke.set("source_sha256", source_sha256);
        } else {
            smoke.set("status", "failed");
            // Only the hash of the error text is kept as evidence; the text itself goes no further
            // than this method.
            smoke.set("error_sha256", hash::sha256_hex(compiled.error().message));
        }
        // Both branches above set a status, which is why the result of find can be dereferenced
        // without a null check.
        all_passed = all_passed && *smoke.find("status") == json::Value("passed");
        smoke.set("id", test.id);
        smoke.set("mode", "compile-only");
        smoke.set("declared", test.declared);
        smoke.set("duration_ms", time::elapsed_milliseconds(start));
        return sorted(std::move(smoke));
    }

    // Rebuilds the object with its keys in ascending order, so the order of the set calls doesn't
    // show in the evidence. Only the top level is sorted; the nested smoke results were already
    // sorted one by one in smoke_result.
    static json::Value sorted(json::Object object) {
        std::vector<json::Member> members(object.begin(), object.end());
        std::ranges::sort(members, {}, &json::Member::key);
        json::Object ordered;
        for (json::Member& member : members) {
            ordered.set(std::move(member.key), std::move(member.value));
        }
        return ordered;
    }

    void emit(json::Object payload) {
        context.emit_event("board-profile-qualification-progress", json::Value(std::move(payload)));
    }

    // Handles one profile from its running event to its finished event. A failed environment or
    // smoke test is a normal outcome with evidence, whereas an error return is left for a
    // recording that failed.
    Result<ProfileQualificationOutcome> qualify(const BoardPassportProfile& profile, std::size_t index,
                                                std::size_t total) {
        json::Object started;
        started.set("boardId", board_id);
        started.set("profileId", profile.id);
        started.set("fqbn", profile.fqbn);
        started.set("index", index);
        started.set("total", total);
        started.set("status", "running");
        emit(started);
        const Clock::time_point start = Clock::now();
        ProfileQualificationOutcome outcome;
        outcome.profile_id = profile.id;
        outcome.fqbn = profile.fqbn;
        json::Object evidence;
        evidence.set("provenance", "local");
        const Result<std::string> resolved = environment_step(profile);
        // Holds a failure until the sketches are prepared. That value is never reported: when the
        // FQBN didn't resolve, the message below is taken from resolved instead.
        Result<passport::PreparedSmokeTests> preparation = fail("");
        if (resolved) {
            outcome.resolved_fqbn = *resolved;
            preparation = passport::prepare_smoke_sketch(manifest, dirs.package, profile);
        }
        if (!resolved || !preparation) {
            outcome.status = "failed";
            outcome.message = resolved ? preparation.error().message : resolved.error().message;
            evidence.set("kind", "environment-result");
            evidence.set("stage", "environment");
            evidence.set("error", outcome.message);
            // Tells the two environment failures apart: the member is present when the FQBN step
            // succeeded and preparing the sketches failed, and absent when the FQBN step itself
            // failed.
            if (resolved) {
                evidence.set("matrix_executed", true);
            }
        } else {
            // Skipped tests open the list and executed ones follow, so the evidence also shows
            // what was not run.
            json::Array results(preparation->skipped.begin(), preparation->skipped.end());
            bool all_passed = true;
            std::size_t declared = 0;
            // Sets, so three tests built with the same toolchain leave one key, in sorted order. A
            // test that ended in an error has neither key nor signature and adds nothing; one that
            // only broke its budget still adds both.
            std::set<std::string> keys;
            std::set<std::string> signatures;
            for (const passport::SmokeTest& test : preparation->executable) {
                declared += test.declared ? 1 : 0;
                json::Value result = smoke_result(test, *resolved, all_passed);
                if (const std::string* key = non_empty_text(pointer(result, {"toolchain_key"}))) {
                    keys.insert(*key);
                }
                if (const std::string* signature = non_empty_text(pointer(result, {"build_signature"}))) {
                    signatures.insert(*signature);
                }
                results.push_back(std::move(result));
            }
            outcome.status = all_passed ? "compile_passed" : "failed";
            outcome.message = !all_passed ? "One or more compile-only smoke tests failed."
                              : declared > 0
                                  ? fmt::format("{} declared compile-only smoke test(s) passed.", declared)
                                  : "Legacy package passed the Zarn controlled minimal smoke sketch.";
            evidence.set("kind", "compile-result");
            evidence.set("stage", "compile");
            evidence.set("certification_engine_contract",
                         std::string(passport::k_certification_engine_contract));
            // Stricter than the status: with two declared tests passed and one skipped, the
            // profile is compile_passed but this member is false. It is also false when only
            // undeclared tests ran.
            evidence.set("declared_smoke_tests_executed",
                         all_passed && declared > 0 && preparation->skipped.empty());
            evidence.set("matrix_executed", true);
            evidence.set("toolchain_keys", json::Array(keys.begin(), keys.end()));
            evidence.set("build_signatures", json::Array(signatures.begin(), signatures.end()));
            evidence.set("smoke_results", std::move(results));
        }
        // Taken before the recording, so the duration covers the resolving, preparing and
        // compiling but not the writing of the passport.
        outcome.duration_ms = time::elapsed_milliseconds(start);
        evidence.set("duration_ms", outcome.duration_ms);
        if (outcome.resolved_fqbn) {
            evidence.set("canonical_fqbn", *outcome.resolved_fqbn);
        }
        outcome.evidence = sorted(std::move(evidence));
        // Recorded for failed profiles too, and before the finished event, so a listener that
        // hears of the end finds the evidence already stored. An error here skips that event and,
        // through the caller, ends the whole run.
        working = ZARN_TRY(passport::record_qualification_evidence(dirs.package, dirs.libraries,
                                                                   toolchain_root, manifest, profile.fqbn,
                                                                   outcome.status, outcome.evidence));
        json::Object finished;
        finished.set("boardId", board_id);
        finished.set("profileId", profile.id);
        finished.set("fqbn", profile.fqbn);
        finished.set("resolvedFqbn",
                     outcome.resolved_fqbn ? json::Value(*outcome.resolved_fqbn) : json::Value());
        finished.set("index", index);
        finished.set("total", total);
        finished.set("status", outcome.status);
        finished.set("durationMs", outcome.duration_ms);
        finished.set("message", outcome.message);
        emit(finished);
        return outcome;
    }
};

}  // namespace

// Returns an error when the run can't be carried out, and a result with a failed or blocked status
// when it ran and the board didn't qualify.
Result<records::BoardProfileQualificationResult> run_board_qualification(dispatch::CommandContext& context,
                                                                         CompileServices& services,
                                                                         std::string_view board_id) {
    const boards::InstalledBoardDirs dirs = ZARN_TRY(boards::resolve_installed_board_dir(context, board_id));
    json::Value manifest = ZARN_TRY(passport::read_installed_board_manifest(dirs.package));
    const stdfs::path root = ZARN_TRY(context.paths.toolchain_root());
    // The shared pointer is declared before the guard and so destroyed after it: the mutex is
    // unlocked while it still exists.
    const std::shared_ptr<std::mutex> lock = board_lock(board_id);
    const std::lock_guard hold(*lock);
    // Read under the lock, so that a run which waited here starts from the passport as the earlier
    // run left it.
    BoardPassport stored = ZARN_TRY(passport::read_board_passport(dirs.package));
    BoardPassport evaluated = ZARN_TRY(
        passport::evaluate_board_passport(std::move(stored), manifest, dirs.package, dirs.libraries, root));
    // Evidence is recorded against the installed content, so a changed package or library must be
    // imported again before anything is compiled.
    if (passport::has_content_change_reason(evaluated)) {
        return fail("Board passport content changed; re-import it before qualification: {}",
                    fmt::join(evaluated.invalidated_reasons, ", "));
    }
    Qualification run{
        context, services, std::string(board_id), dirs, std::move(manifest), root, std::move(evaluated)};
    records::BoardProfileQualificationResult result;
    result.board_id = board_id;
    // With an unusable Core nothing is compiled or recorded and no progress is sent; each profile
    // is answered with the Core's message.
    if (!run.working.core.usable) {
        for (const BoardPassportProfile& profile : run.working.profiles) {
            result.profiles.push_back({.profile_id = profile.id,
                                       .fqbn = profile.fqbn,
                                       .resolved_fqbn = std::nullopt,
                                       .status = "blocked_core",
                                       .duration_ms = 0,
                                       .message = run.working.core.message,
                                       .evidence = std::nullopt});
        }
        result.status = "blocked_core";
    } else {
        // A copy, because qualify assigns a new passport to working: references into its profile
        // list would dangle after the first profile.
        const std::vector<BoardPassportProfile> profiles = run.working.profiles;
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            // The index sent to listeners starts at one, so three profiles report 1, 2 and 3 of 3.
            result.profiles.push_back(ZARN_TRY(run.qualify(profiles[i], i + 1, profiles.size())));
        }
        const bool all_passed = std::ranges::all_of(
            result.profiles,
            [](const ProfileQualificationOutcome& outcome) { return outcome.status == "compile_passed"; });
        result.status = all_passed ? "compile_certified" : "failed";
    }
    // Must come before the next line, which moves the passport, and the Core state with it, out of
    // the run.
    result.core = run.working.core;
    result.passport = std::move(run.working);
    return result;
}

// The body is registered as blocking because it waits for the board's lock and for whole compiles.
// The services are captured by reference and must outlive the returned bodies.
dispatch::CommandBodies board_qualification_command_bodies(CompileServices& services) {
    return {
        {"qualify_board_profiles",
         dispatch::blocking_body([&services](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
             auto result = run_board_qualification(input.context, services, input.arguments.text("boardId"));
             if (!result) {
                 return std::unexpected(json::Value(std::move(result.error().message)));
             }
             return json::to_value(*result);
         })}};
}

}  // namespace zarn::app::compile
