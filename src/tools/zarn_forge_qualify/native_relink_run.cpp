/*
 * Measures NativeRelink builds of a running corvane against plain Arduino CLI builds of the same
 * probe stages and writes the evidence to a qualification folder. Each trial clears the board's
 * caches, then builds every stage in both lanes, and the lane that goes first alternates between
 * trials. The first NativeRelink build supplies the job count and versions that the rest of the
 * run relies on. Broken expectations are gathered in one RunChecks and recorded, whereas an error
 * that prevents measuring ends the run without a folder. Program files are hashed before and after
 * the trials to show whether they changed.
 */
#include "tools/zarn_forge_qualify/native_relink_run.hpp"

#include <fcntl.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/forge/qualification_store/cli_identity.hpp"
#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/native_ab_run.hpp"
#include "app/forge/qualification_store/native_relink_binding.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/forge/route_decision/contract_identity.hpp"
#include "app/forge/route_decision/forge_digest.hpp"
#include "app/forge/route_decision/native_relink_adapter.hpp"
#include "app/projects/last_working_version/compile_log_resources.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/fd.hpp"
#include "platform/process/child_process.hpp"
#include "tools/zarn_forge_qualify/corvane_session.hpp"
#include "tools/zarn_forge_qualify/qualification_folder.hpp"
#include "platform/fs/running_program.hpp"

namespace zarn::tools::forge_qualify {
namespace {

namespace fs = std::filesystem;
namespace forge = app::forge;
using Clock = std::chrono::steady_clock;

// These two labels are compared byte for byte with the first cell of each row that corvane sends.
// A label that differs in any way leaves its path empty in corvane_paths.
constexpr std::string_view k_toolchain_root_label = "应用数据根目录 (Sysroot)";
constexpr std::string_view k_cli_program_label = "Arduino CLI 可执行文件";
constexpr std::string_view k_hex_role = "avr-application-hex";
// Both bounds are allowed values: 5 and 25 trials run, 4 and 26 are refused.
constexpr std::size_t k_min_trials = 5;
constexpr std::size_t k_max_trials = 25;

// The runner's own folder for the native lane's sketches and build paths; removed at the end.
class ScratchFolder {
public:
    // The only way to get a new ScratchFolder, so an instance with a path stands for a folder that
    // was really created. mkdtemp writes the final name into pattern.
    static Result<ScratchFolder> create() {
        std::string pattern = (fs::temp_directory_path() / "zarn-qualify-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return fail(fmt::format("cannot create a scratch folder: {}", std::strerror(errno)));
        }
        return ScratchFolder(pattern);
    }
    // The old object must end up with an empty path, or its destructor would remove the folder
    // that the new one now owns. A plain move of a path does not promise that, hence the exchange.
    ScratchFolder(ScratchFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder() {
        if (!m_path.empty()) {
            // A folder that cannot be removed does not change the outcome of the run.
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    const fs::path& path() const { return m_path; }

private:
    explicit ScratchFolder(fs::path path) : m_path(std::move(path)) {}
    fs::path m_path;
};

// Follows the names one level at a time. Once a name is missing, current stays null through the
// remaining steps, so a caller has just one null test to make. An empty path gives the value
// itself.
const json::Value* path_member(const json::Value& value, std::initializer_list<std::string_view> path) {
    const json::Value* current = &value;
    for (const std::string_view name : path) {
        current = current == nullptr ? nullptr : forge::json_member(*current, name);
    }
    return current;
}

// A missing member and one that is not a string both read as empty text, so callers test for empty
// and need no separate error.
std::string text_at(const json::Value& value, std::initializer_list<std::string_view> path) {
    const json::Value* member = path_member(value, path);
    return member != nullptr && member->kind() == json::Kind::string ? member->as_string() : std::string();
}

// Only a JSON true counts; a missing member or another kind reads as false.
bool flag_at(const json::Value& value, std::initializer_list<std::string_view> path) {
    const json::Value* member = path_member(value, path);
    return member != nullptr && member->kind() == json::Kind::boolean && member->as_bool();
}

// A file that cannot be read and one above the read limit give the same error, and no digest of a
// partial file is returned.
Result<std::string> file_sha256(const fs::path& path) {
    const auto bytes = forge::read_file_bounded(path, forge::k_executable_read_limit);
    if (!bytes) {
        return fail(fmt::format("cannot read {} (a file of at most 128 MiB)", path.string()));
    }
    return hash::sha256_hex(*bytes);
}

// The paths corvane reports: its toolchain root and the Arduino CLI it runs.
struct CorvanePaths {
    // Required: corvane_paths fails when it is empty.
    fs::path toolchain_root;
    // May stay empty when corvane names no CLI; the caller then falls back on the bundled one.
    fs::path cli_program;
};

// Expects an array of rows whose first two cells are a label and a path. Rows of another shape or
// with other labels are skipped, and when a label occurs twice the last row wins.
Result<CorvanePaths> corvane_paths(CorvaneSession& session) {
    const json::Value rows = ZARN_TRY(session.call("get_system_paths", {}));
    CorvanePaths paths;
    if (rows.kind() == json::Kind::array) {
        for (const json::Value& row : rows.as_array()) {
            // The kind and size tests come first, because the cells are indexed right after them.
            if (row.kind() != json::Kind::array || row.as_array().size() < 2 ||
                row.as_array()[0].kind() != json::Kind::string ||
                row.as_array()[1].kind() != json::Kind::string) {
                continue;
            }
            const std::string& label = row.as_array()[0].as_string();
            if (label == k_toolchain_root_label) {
                paths.toolchain_root = row.as_array()[1].as_string();
            } else if (label == k_cli_program_label) {
                paths.cli_program = row.as_array()[1].as_string();
            }
        }
    }
    if (paths.toolchain_root.empty()) {
        return fail("corvane did not name its toolchain root");
    }
    return paths;
}

// One build of one stage in one lane, as the runner saw it.
struct StageBuild {
    // For the NativeRelink lane this means that the answer named a build path, for the native lane
    // that the CLI exited with success.
    bool success = false;
    // Set from the cache report of the NativeRelink lane; native_build leaves it false.
    bool exact = false;
    std::string log;
    // No value when the HEX file could not be read, which check_stage counts as a difference
    // between the lanes.
    std::optional<std::string> hex;
    std::string hex_name;
    // Time around the build call alone; preparing the request or the sketch file is left out, and
    // so is reading the HEX.
    std::uint64_t wall_ns = 0;
    fs::path build_path;
    // The NativeRelink lane's own account of the build.
    std::string build_mode;
    std::string cli_version;
    std::string toolchain_key;
    std::string core_version;
    std::string contract_id;
    std::string fqbn;
    // Empty as long as nothing went wrong. Otherwise it holds the text that check_stage copies
    // into the run's failures.
    std::string failure;
};

// Uses the steady clock, so a change of the system time during a build cannot distort the result.
std::uint64_t elapsed_ns(Clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// A missing file is no error at this point; it shows up later as an absent artifact and an unequal
// HEX.
std::optional<std::string> read_hex(const fs::path& path) {
    return forge::read_file_bounded(path, forge::k_executable_read_limit);
}

// Builds one stage through corvane and copies what it reports about the build. Failures are put
// into the returned StageBuild and not raised as errors, so that the trial goes on and records
// them.
StageBuild zarn_build(CorvaneSession& session, const NativeRelinkRunOptions& options,
                      const forge::ProbeStage& stage) {
    StageBuild build;
    json::Object args;
    args.set("code", stage.source);
    args.set("fqbn", options.fqbn);
    args.set("qualification", true);
    args.set("qualificationToken", options.token);
    // The arguments are complete before the clock starts, and the answer is parsed after it stops.
    const auto start = Clock::now();
    const Result<json::Value> answer = session.call("compile_sketch", std::move(args));
    build.wall_ns = elapsed_ns(start);
    if (!answer) {
        build.failure = fmt::format("NativeRelink lane, stage {}: {}", stage.name, answer.error().message);
        return build;
    }
    // The answer is a JSON string whose text is itself a JSON document, so it needs a second
    // parse. Any other kind of answer leaves result empty and is reported below.
    std::optional<json::Value> result;
    if (answer->kind() == json::Kind::string) {
        if (auto parsed = json::parse(answer->as_string())) {
            result = std::move(*parsed);
        }
    }
    if (!result || result->kind() != json::Kind::object) {
        build.failure =
            fmt::format("NativeRelink lane, stage {}: the compile answer is no JSON object", stage.name);
        return build;
    }
    // A compile that fails is refused with its error text; an answer is a build.
    build.success = !text_at(*result, {"path"}).empty();
    // A qualification compile tells no window: its build log comes back as the trace.
    build.log = text_at(*result, {"qualificationDiagnosticTrace"}) + "\n" + text_at(*result, {"log"});
    build.build_path = text_at(*result, {"path"});
    build.exact = flag_at(*result, {"diagnostics", "cache", "exactMatch"});
    build.build_mode = text_at(*result, {"diagnostics", "buildMode"});
    build.cli_version = text_at(*result, {"diagnostics", "environment", "cliVersion"});
    build.toolchain_key = text_at(*result, {"diagnostics", "environment", "toolchainKey"});
    build.core_version = text_at(*result, {"diagnostics", "engine", "coreVersion"});
    build.contract_id = text_at(*result, {"diagnostics", "engine", "contractId"});
    build.fqbn = text_at(*result, {"diagnostics", "fqbn"});
    // The top-level "fqbn" serves only when the diagnostics carry none. run_trial compares this
    // text with the requested FQBN.
    if (build.fqbn.empty()) {
        build.fqbn = text_at(*result, {"fqbn"});
    }
    // The HEX file is named after the last part of the build path: "/tmp/ab12" gives
    // "/tmp/ab12/ab12.ino.hex".
    build.hex_name = build.build_path.filename().string() + ".ino.hex";
    build.hex = read_hex(build.build_path / build.hex_name);
    return build;
}

// The compile's parallel jobs as corvane logs them, for the native lane to build with the same.
std::optional<std::string> parallel_jobs(std::string_view log) {
    // The number stays text because it goes straight into the CLI's argument list: the line
    // "[INFO] Compile parallel jobs: 8" gives "8". The first such line in the log counts.
    static const std::regex k_jobs(R"(\[INFO\] Compile parallel jobs: ([0-9]+))");
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_search(log.begin(), log.end(), match, k_jobs)) {
        return match[1].str();
    }
    return std::nullopt;
}

// The native lane: the bundled Arduino CLI with the Release configuration corvane builds with, in one
// build path per trial, nothing of the product in between.
StageBuild native_build(const CorvanePaths& paths, const NativeRelinkRunOptions& options,
                        const fs::path& lane_folder, const std::string& jobs,
                        const forge::ProbeStage& stage) {
    StageBuild build;
    build.fqbn = options.fqbn;
    // The lane folder belongs to the trial and not to the stage, so a later stage builds on top of
    // what the earlier one left here. Timing an edit depends on that.
    build.build_path = lane_folder / "build";
    const fs::path sketch = lane_folder / "probe";
    std::error_code error;
    // The error is not examined here: if the folder is missing, the write below fails and supplies
    // the failure text.
    fs::create_directories(sketch, error);
    const Result<void> written = platform::fs::write_file_atomically(sketch / "probe.ino", stage.source);
    if (!written) {
        build.failure = fmt::format("native lane, stage {}: {}", stage.name, written.error().message);
        return build;
    }
    const fs::path output_path = lane_folder / "output.txt";
    // Truncated for each stage, so the log read back holds the output of this build alone and its
    // size lines cannot come from an earlier one.
    platform::fs::Fd output(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!output.valid()) {
        build.failure =
            fmt::format("native lane, stage {}: cannot open {}", stage.name, output_path.string());
        return build;
    }
    // Takes the configuration file from corvane's toolchain root and the job count from corvane's
    // own log, so the two lanes differ in how they build and not in their settings.
    platform::process::ProcessCommand command = platform::process::make_command(
        paths.cli_program.string(),
        {"--config-file", (paths.toolchain_root / "arduino-cli.yaml").string(), "compile", "--jobs", jobs,
         "--discovery-timeout", "100ms", "-b", options.fqbn, "--build-path", build.build_path.string(),
         sketch.string()});
    // Both streams go to one file, which keeps errors and size lines together in the log.
    command.stdout_file = &output;
    command.stderr_file = &output;
    // The measured time includes starting the CLI process as well as the build itself.
    const auto start = Clock::now();
    auto child = platform::process::ChildProcess::spawn(command);
    if (!child) {
        build.failure = fmt::format("native lane, stage {}: the Arduino CLI did not start", stage.name);
        return build;
    }
    const auto status = child->wait();
    build.wall_ns = elapsed_ns(start);
    // The runner's own descriptor is closed before the file is read by path. A log that cannot be
    // read becomes empty, and check_stage then reports the missing flash and RAM lines.
    output.reset();
    build.log = forge::read_file_bounded(output_path, forge::k_document_read_limit).value_or("");
    build.success = status && status->success();
    // A failed build still returns its log and time, and the HEX is still looked for, so the stage
    // record can be filled in.
    if (!build.success) {
        build.failure =
            fmt::format("native lane, stage {}: the Arduino CLI failed:\n{}", stage.name, build.log);
    }
    // The CLI names its output after the sketch, which is "probe" in every stage.
    build.hex_name = "probe.ino.hex";
    build.hex = read_hex(build.build_path / build.hex_name);
    return build;
}

// Flash and RAM bytes the build's size lines report.
std::optional<std::pair<std::uint64_t, std::uint64_t>> used_flash_and_ram(std::string_view log) {
    namespace sizes = app::projects::last_working_version;
    // Only the first number of each captured pair is kept. Both lines have to be present, since
    // one without the other gives no result.
    const auto flash = sizes::capture_measurement_pair(log, sizes::k_flash_pattern);
    const auto ram = sizes::capture_measurement_pair(log, sizes::k_ram_pattern);
    if (!flash || !ram) {
        return std::nullopt;
    }
    return std::pair{flash->first, ram->first};
}

// The stage run record of one build, its digests computed the way the store checks them.
json::Value stage_run(const StageBuild& build, const forge::ProbeStage& stage, bool zarn) {
    // The digests depend on the order of the steps: the artifact list is hashed before it is moved
    // into the record, and the record is hashed when its other fields are complete.
    json::Object run;
    run.set("success", build.success);
    run.set("compileOnly", true);
    run.set("uploadPerformed", false);
    run.set("exactUsed", build.exact);
    run.set("artifactsVerified", build.hex.has_value() && !build.hex->empty());
    run.set("codeSha256", stage.source_sha256);
    run.set("integritySchemaVersion", 2);
    // Milliseconds for reading: 1,500,000,000 ns becomes 1500.0. The exact nanosecond count is
    // kept as text in rawTiming, where no rounding can touch it.
    run.set("wallMs", static_cast<double>(build.wall_ns) / 1'000'000.0);
    run.set("rawTiming", object({{"runnerWallNs", std::to_string(build.wall_ns)}}));
    // Holds one entry, or none when the HEX is absent or empty; artifactsVerified above follows
    // the same condition.
    json::Array artifacts;
    if (build.hex && !build.hex->empty()) {
        artifacts.emplace_back(object({{"name", build.hex_name},
                                       {"role", k_hex_role},
                                       {"bytes", static_cast<std::uint64_t>(build.hex->size())},
                                       {"sha256", hash::sha256_hex(*build.hex)},
                                       {"primaryApplication", true}}));
    }
    // Has to come before the next line, which moves the list away.
    run.set("artifactSetSha256", forge::stage_artifact_set_sha256(artifacts).value_or(""));
    run.set("artifacts", json::Value(std::move(artifacts)));
    const auto used = used_flash_and_ram(build.log);
    json::Object usage;
    // Without both size lines the two byte counts are left out, so a reader must look at
    // evidenceComplete first.
    usage.set("evidenceComplete", used.has_value());
    if (used) {
        usage.set("flashUsedBytes", used->first);
        usage.set("ramUsedBytes", used->second);
    }
    run.set("resources", json::Value(std::move(usage)));
    run.set("fqbn", build.fqbn);
    // Only the NativeRelink lane reports these fields; in a native record they are absent, not
    // empty.
    if (zarn) {
        run.set("cliVersion", build.cli_version);
        run.set("toolchainKey", build.toolchain_key);
        run.set("buildMode", build.build_mode);
        run.set("route", object({{"coreVersion", build.core_version}, {"contractId", build.contract_id}}));
    }
    json::Value value(std::move(run));
    // Must be the last field set: the digest covers the record as it stands without
    // evidenceSha256, so a field added later would not be covered by it.
    value.as_object().set("evidenceSha256", forge::stage_run_evidence_sha256(value));
    return value;
}

// What the runner verified across the whole run; each false one names what broke.
struct RunChecks {
    // Any entry turns measurementStatus to "failed". The flags below start true and are never set
    // back once false, so a single bad stage marks the whole run.
    std::vector<std::string> failures;
    bool equal_hex = true;
    bool compile_only_route = true;
    // This flag and same_fqbn add no text to failures; they appear among the controls only.
    bool same_build_path_within_lane = true;
    bool same_fqbn = true;
    bool no_exact_match = true;
};

// Filled once, from the first NativeRelink build, and then used for all trials and for the
// binding.
struct TargetFacts {
    std::string core_version;
    std::string cli_version;
    std::string toolchain_key;
    std::string contract_id;
    // Empty means that the facts are not filled yet. Each native build needs it as its "--jobs"
    // value.
    std::string jobs;
};

// Compares the two builds of one stage and adds to checks whatever does not hold. It may add
// several texts for one stage: a build that failed without a HEX is listed both for its failure
// and for the unequal files.
void check_stage(const forge::ProbeStage& stage, std::size_t index, const StageBuild& zarn,
                 const StageBuild& native, RunChecks& checks) {
    for (const StageBuild* build : {&zarn, &native}) {
        if (!build->failure.empty()) {
            checks.failures.push_back(build->failure);
        }
    }
    for (const StageBuild* build : {&zarn, &native}) {
        // Builds that already carry a failure are passed over, so the missing size lines are not
        // reported as a second fault of the same build.
        if (build->failure.empty() && !used_flash_and_ram(build->log)) {
            checks.failures.push_back(
                fmt::format("stage {}: a build printed no flash and RAM use", stage.name));
        }
    }
    // The files are compared byte by byte. Two absent files do not count as equal.
    if (!zarn.hex || !native.hex || *zarn.hex != *native.hex) {
        checks.equal_hex = false;
        checks.failures.push_back(
            fmt::format("stage {}: the two lanes built different HEX files", stage.name));
    }
    if (zarn.exact || native.exact) {
        checks.no_exact_match = false;
        checks.failures.push_back(fmt::format("stage {}: an Exact Match served the build", stage.name));
    }
    // Stage 0 follows the clearing of the caches and has no earlier build to relink, so its build
    // mode is not checked. From stage 1 on the mode must be the relink one.
    if (index == 0) {
        return;
    }
    if (zarn.build_mode != "native-relink-compile-only") {
        checks.compile_only_route = false;
        checks.failures.push_back(
            fmt::format("stage {}: the NativeRelink lane built in mode \"{}\"", stage.name, zarn.build_mode));
    }
}

struct Lanes {
    json::Value zarn;
    json::Value native;
};

// Runs all probe stages once in both lanes. Build failures are collected in checks, while a failed
// cache clearing or a first build without a job count ends the run. The first trial must have
// zarn_first set, because the native lane takes its job count from facts.
Result<Lanes> run_trial(CorvaneSession& session, const CorvanePaths& paths,
                        const NativeRelinkRunOptions& options, const fs::path& scratch, std::size_t trial,
                        bool zarn_first, TargetFacts& facts, RunChecks& checks) {
    // A fresh start for the NativeRelink lane: no build of the last trial left to match exactly.
    json::Object board;
    board.set("fqbn", options.fqbn);
    ZARN_TRY(session.call("clear_board_compile_cache", board));
    // The answer to this second clearing is kept as "cacheClear" in the lane's record.
    const json::Value cleared = ZARN_TRY(session.call("clear_board_first_project_compile_cache", board));
    // A new folder for each trial gives the native lane the same fresh start: trial 0 builds in
    // "native-1".
    const fs::path lane_folder = scratch / fmt::format("native-{}", trial + 1);
    json::Object zarn_lane;
    zarn_lane.set("cacheClear", cleared);
    json::Object native_lane;
    // Empty at the start of each trial, so build paths are compared between the stages of one
    // trial and not across trials.
    std::optional<fs::path> zarn_build_path;
    for (std::size_t index = 0; index < forge::probe_stages().size(); ++index) {
        const forge::ProbeStage& stage = forge::probe_stages()[index];
        std::optional<StageBuild> zarn;
        std::optional<StageBuild> native;
        for (int turn = 0; turn < 2; ++turn) {
            // With zarn_first true, turn 0 is the NativeRelink lane and turn 1 the native one;
            // with false, turn 0 compares true with false and goes to the native lane. Either way
            // both builds are filled after two turns.
            if ((turn == 0) == zarn_first) {
                zarn = zarn_build(session, options, stage);
                if (facts.jobs.empty()) {
                    facts = TargetFacts{zarn->core_version, zarn->cli_version, zarn->toolchain_key,
                                        zarn->contract_id, parallel_jobs(zarn->log).value_or("")};
                }
                // A native build with a guessed job count would not be comparable, so the run
                // stops here and shows the build's failure, or its log if it has none.
                if (facts.jobs.empty()) {
                    return fail(fmt::format("the first NativeRelink build named no parallel jobs: {}",
                                            zarn->failure.empty() ? zarn->log : zarn->failure));
                }
            } else {
                native = native_build(paths, options, lane_folder, facts.jobs, stage);
            }
        }
        if (zarn_build_path && *zarn_build_path != zarn->build_path) {
            checks.same_build_path_within_lane = false;
        }
        zarn_build_path = zarn->build_path;
        if (zarn->fqbn != options.fqbn) {
            checks.same_fqbn = false;
        }
        check_stage(stage, index, *zarn, *native, checks);
        // The stage name is the key in both lanes, which lets a reader pair the two records of a
        // stage.
        zarn_lane.set(std::string(stage.name), stage_run(*zarn, stage, true));
        native_lane.set(std::string(stage.name), stage_run(*native, stage, false));
    }
    return Lanes{json::Value(std::move(zarn_lane)), json::Value(std::move(native_lane))};
}

// Mixes two kinds of values: the fixed ones describe how this runner works by design, and those
// taken from same_cli and checks were observed during the run. A change to the way a trial builds
// may make a fixed value untrue.
json::Value controls(const forge::NativeRelinkAdapter& adapter, const RunChecks& checks, bool same_cli) {
    json::Object result;
    result.set("compileOnly", true);
    result.set("sameMachine", true);
    result.set("sameBundledCli", same_cli);
    result.set("sameCliConfig", true);
    result.set("sameCoreAndCompleteFqbn", checks.same_fqbn);
    result.set("sameSourceBytes", true);
    result.set("sameParallelJobs", true);
    result.set("globalCachesSharedEqually", true);
    result.set("externalShortBuildPaths", true);
    result.set("sequentialNoConcurrentCompiles", true);
    result.set("zarnQualificationMode", checks.compile_only_route);
    result.set("sameBuildPathWithinLane", checks.same_build_path_within_lane);
    result.set("qualificationTokenBound", true);
    for (const char* name : {"uploadPerformed", "physicalFlashWritten", "serialPortAccessed", "exactAllowed",
                             "exactCountedAsFresh"}) {
        result.set(name, false);
    }
    result.set("measurementSequence", "portable-edit");
    result.set("requiredZarnMode", "native-relink-compile-only");
    result.set("nativeRelinkAdapterId", adapter.adapter_id);
    result.set("nativeRelinkEngineContractId", adapter.engine_contract_id);
    result.set("artifactEquivalencePolicyId", adapter.artifact_equivalence_policy_id);
    return json::Value(std::move(result));
}

json::Value check_list(const RunChecks& checks) {
    json::Array list;
    // Keeps a reference to list, so it may only be called before the list is moved into the
    // result.
    const auto check = [&list](std::string_view name, bool passed) {
        list.emplace_back(object({{"name", name}, {"passed", passed}}));
    };
    // Stricter than its name: it passes only when failures is empty, so an unequal HEX or a wrong
    // build mode makes it fail too.
    check("every-build-succeeded", checks.failures.empty());
    check("equal-hex-per-stage", checks.equal_hex);
    check("native-relink-compile-only-timed-stages", checks.compile_only_route);
    check("no-exact-match", checks.no_exact_match);
    return json::Value(std::move(list));
}

}  // namespace

// Checks the options first, then hashes the programs, connects, runs the trials and writes the
// folder. A run whose checks failed is still written, with status "failed"; only an error on the
// way leaves no folder.
Result<NativeRelinkRunOutcome> run_native_relink_qualification(const NativeRelinkRunOptions& options) {
    if (options.trials < k_min_trials || options.trials > k_max_trials) {
        return fail(fmt::format("--trials must be {} to {}", k_min_trials, k_max_trials));
    }
    if (!forge::is_forge_sha256_hex(options.token)) {
        return fail("--token must be the 64 lower-case hexadecimal digits corvane was started with");
    }
    const auto parsed = engine::fqbn::read_forge_board_text(options.fqbn);
    // The text must already be canonical, because it is later compared as plain text with the FQBN
    // that each build reports.
    if (!parsed || parsed->canonical != options.fqbn) {
        return fail(fmt::format("--fqbn must be a canonical FQBN: {}", options.fqbn));
    }
    // The runner knows how to find the firmware of AVR builds only.
    const auto adapter = forge::find_native_relink_adapter(*parsed, std::string_view("avr"));
    if (!adapter) {
        return fail(fmt::format("{} is no AVR board that NativeRelink serves", options.fqbn));
    }
    // Taken before the session is used, so that the comparison after the last trial covers every
    // build.
    const std::string production_before = ZARN_TRY(file_sha256(options.corvane));
    const fs::path runner = platform::fs::running_program().value_or(fs::path());
    const std::string runner_before = ZARN_TRY(file_sha256(runner));
    CorvaneSession session = ZARN_TRY(CorvaneSession::connect(options.url));
    CorvanePaths paths = ZARN_TRY(corvane_paths(session));
    // Derived from the toolchain root and not from the CLI path that corvane names. same_cli is
    // true when corvane named this path or none at all.
    const fs::path bundled_cli = paths.toolchain_root / "bin" / "arduino-cli";
    const bool same_cli = paths.cli_program.empty() || paths.cli_program == bundled_cli;
    // From here on the native lane runs the bundled CLI, even if corvane reported another one; the
    // difference remains visible as "sameBundledCli".
    paths.cli_program = bundled_cli;
    const auto cli_sha256 = forge::compute_cached_cli_identity(bundled_cli);
    if (!cli_sha256) {
        return fail(fmt::format("cannot read the bundled Arduino CLI {}", bundled_cli.string()));
    }
    const std::string host_identity = forge::compute_forge_host_identity(paths.toolchain_root);
    // Must stay alive until the trials are over, since the native lane builds inside it and its
    // destructor removes everything.
    const ScratchFolder scratch = ZARN_TRY(ScratchFolder::create());

    // Shared by all trials: the first one fills facts, and each one adds to checks.
    TargetFacts facts;
    RunChecks checks;
    json::Array trials;
    json::Array order;
    for (std::size_t trial = 0; trial < options.trials; ++trial) {
        // Trials 0, 2 and 4 start with the NativeRelink lane and trials 1 and 3 with the native
        // one, so an advantage of going second does not fall on one lane alone. Trial 0 has to
        // start with NativeRelink, which supplies the job count.
        const bool zarn_first = trial % 2 == 0;
        const std::string direction = zarn_first ? "zarn-native" : "native-zarn";
        Lanes lanes =
            ZARN_TRY(run_trial(session, paths, options, scratch.path(), trial, zarn_first, facts, checks));
        // The order is stored here and again inside the trial, from the same text, so the two
        // cannot disagree.
        order.emplace_back(direction);
        trials.emplace_back(object({{"id", fmt::format("trial-{}", trial + 1)},
                                    {"order", direction},
                                    {"zarn", std::move(lanes.zarn)},
                                    {"native", std::move(lanes.native)}}));
    }
    const std::string production_after = ZARN_TRY(file_sha256(options.corvane));
    const std::string runner_after = ZARN_TRY(file_sha256(runner));
    // Has to run before the failure list is built below, or this text would be missing from the
    // record.
    if (production_after != production_before) {
        checks.failures.push_back("the corvane program file changed during the run");
    }
    json::Array failure_list;
    for (const std::string& failure : checks.failures) {
        failure_list.emplace_back(failure);
    }
    const json::Value failures(std::move(failure_list));
    const std::string sequence_sha256 = forge::compute_stage_sequence_digest();
    // Repeats in "identity" the values that the binding below is given. Both take them from the
    // same variables, and they have to stay in step when a field is added.
    const json::Value evidence = object({
        {"schemaId", "zarn.forge.native-ab-run"},
        {"schemaVersion", 2},
        {"measurementStatus", checks.failures.empty() ? "passed" : "failed"},
        {"failures", failures},
        {"runner",
         object({{"unchanged", runner_before == runner_after}, {"executableSha256", runner_before}})},
        {"productionExecutable", object({{"unchanged", production_before == production_after},
                                         {"before", object({{"executableSha256", production_before}})},
                                         {"after", object({{"executableSha256", production_after}})}})},
        {"checks", check_list(checks)},
        {"controls", controls(*adapter, checks, same_cli)},
        {"identity", object({{"fqbn", options.fqbn},
                             {"coreArchitecture", adapter->family},
                             {"coreVersion", facts.core_version},
                             {"cliVersion", facts.cli_version},
                             {"cliExecutableSha256", *cli_sha256},
                             {"hostIdentitySha256", host_identity},
                             {"runnerSha256", runner_before},
                             {"productionExecutableSha256", production_before},
                             {"sequenceSha256", sequence_sha256}})},
        {"stages", forge::probe_stage_list()},
        {"trials", json::Value(std::move(trials))},
        {"captureOrder", json::Value(std::move(order))},
    });
    // Facts and digests are passed on as they were measured before or during the trials;
    // production_before is the digest of the program that served the builds.
    return write_native_relink_qualification_folder(
        paths.toolchain_root, evidence,
        forge::NativeRelinkBinding{
            .fqbn = options.fqbn,
            .core_version = facts.core_version,
            .toolchain_key = facts.toolchain_key,
            .cli_version = facts.cli_version,
            .cli_executable_sha256 = *cli_sha256,
            .host_identity_sha256 = host_identity,
            .production_executable_sha256 = production_before,
            .sequence_sha256 = sequence_sha256,
            .zarn_contract_id = facts.contract_id,
            .native_relink_contract_id = std::string(adapter->engine_contract_id),
        },
        *adapter);
}

}  // namespace zarn::tools::forge_qualify
