// The orchestrator's own time around our arduino-cli: a first compile of a Uno sketch, a one-line
// change (an incremental compile in the kept build folder; its overhead is the run's wall time minus the
// wall time of the Arduino CLI child it reports) and the unchanged request (an Exact Match, which starts
// no child). Each run goes through `run_compile_pipeline`, the compile behind `compile_sketch`, on a
// compile worker over a copy of the packaged AVR toolchain root. Our arduino-cli run by hand in a warm
// build folder of its own, and Debian's arduino-builder, compile the same sketch texts in the same run
// for comparison; the one-line change should stay within 1.3 times the hand-run compile.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/hash/sha256.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::engine;
using Clock = std::chrono::steady_clock;

// Both measuring loops in main use this count. An odd count gives each full list a true middle
// value: with 5 samples the median is the third smallest.
constexpr int k_runs = 5;
// The sink parses the number that directly follows this text, so it must match the logged line.
// Without a match the child time stays 0, which main reads as no child started.
constexpr std::string_view k_child_wall = "[Timing DIAG] Arduino CLI child wall: ";

// Keeps the child wall time the run reports and, to show where the rest went, its timing lines.
class ChildWallSink final : public orchestrator::BuildEventSink {
public:
    // The sink is moved into the compile worker, so the result lives behind a shared pointer whose
    // other owner, `run` in main, reads it afterwards.
    explicit ChildWallSink(std::shared_ptr<double> child_ms) : m_child_ms(std::move(child_ms)) {}
    void log_line(std::string_view line) override {
        // `std::stod` stops at the first character that is not part of the number, so a unit after
        // the value does no harm. If the line is logged more than once, the last value wins.
        if (line.starts_with(k_child_wall)) {
            *m_child_ms = std::stod(std::string(line.substr(k_child_wall.size())));
        }
        // Each line is kept, not only those with a timing prefix. The offset is cut to whole
        // milliseconds, so 12.9 is shown as 12.
        const double at = std::chrono::duration<double, std::milli>(Clock::now() - run_start()).count();
        timing_lines() += std::to_string(static_cast<int>(at)) + " ms: " + std::string(line);
        if (!line.ends_with('\n')) {
            timing_lines() += '\n';
        }
    }
    // Static state outlives the sink, which the worker consumes. It is shared by all sinks of this
    // class, so runs must not overlap, and the start must be set before the worker begins to log.
    static Clock::time_point& run_start() {
        static Clock::time_point start;
        return start;
    }
    // The timing lines of the latest run.
    static std::string& timing_lines() {
        // `run` clears this text before each compile, so a caller that wants to keep it must copy
        // it before the next run.
        static std::string lines;
        return lines;
    }
    void progress(float, std::string_view) override {}

private:
    std::shared_ptr<double> m_child_ms;
};

// The total includes the child's time, so the difference of the two is the orchestrator's own
// share. A child time of 0 means that no child was reported.
struct Sample {
    double total_ms = 0;
    double child_ms = 0;
};

// Runs `command` with its output discarded: its wall time in milliseconds, nothing when it fails.
std::optional<double> timed_run(zarn::platform::process::ProcessCommand command) {
    command.stdout_mode = zarn::platform::process::StreamMode::discard;
    command.stderr_mode = zarn::platform::process::StreamMode::discard;
    // The clock starts before the spawn, so the cost of creating the process counts as part of the
    // compile.
    const auto start = Clock::now();
    auto child = zarn::platform::process::ChildProcess::spawn(command);
    if (!child) {
        return std::nullopt;
    }
    const auto status = child->wait();
    // A failed wait and a non-zero exit code both give no time, so an aborted compile can't enter
    // a median as a fast one.
    if (!status || status->code != 0) {
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One arduino-builder compile of `code` into `build`, in milliseconds; nothing when it fails or is missing.
std::optional<double> arduino_builder_ms(const fs::path& packages, const fs::path& work,
                                         const fs::path& build, const std::string& code) {
    // Arduino tools expect the main .ino file to carry the name of its folder, so the two names
    // must change together.
    const fs::path sketch = work / "bench_sketch" / "bench_sketch.ino";
    fs::create_directories(sketch.parent_path());
    fs::create_directories(build);
    // The temporary stream is closed at the end of this statement, so the whole sketch is written
    // before the compiler starts.
    std::ofstream(sketch, std::ios::binary | std::ios::trunc) << code;
    auto command = zarn::platform::process::make_command(
        "arduino-builder", {"-hardware", "/usr/share/arduino-builder", "-hardware", packages.string(),
                            "-tools", (packages / "arduino" / "tools").string(), "-fqbn", "arduino:avr:uno",
                            "-build-path", build.string(), sketch.string()});
    return timed_run(std::move(command));
}

// One compile of `code` by our arduino-cli as a user would run it, into `build`, in milliseconds; nothing
// when it fails.
std::optional<double> hand_cli_ms(const fs::path& cli, const fs::path& config, const fs::path& work,
                                  const fs::path& build, const std::string& code) {
    const fs::path sketch = work / "hand_sketch" / "hand_sketch.ino";
    fs::create_directories(sketch.parent_path());
    std::ofstream(sketch, std::ios::binary | std::ios::trunc) << code;
    // The job count equals `request.jobs` in main. Keep them the same, or the ratio to the
    // hand-run compile would also measure a difference in parallelism.
    auto command = zarn::platform::process::make_command(
        cli.string(), {"--config-file", config.string(), "compile", "--jobs", "3", "-b", "arduino:avr:uno",
                       "--build-path", build.string(), "--no-color", sketch.parent_path().string()});
    return timed_run(std::move(command));
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty. For an even count
// it takes the upper middle value: of 4 values, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const fs::path temp =
        fs::temp_directory_path() / ("zarn-orchestrator-bench-" + std::to_string(::getpid()));
    // The variable has the same name as the namespace. This compiles because a name before `::` is
    // looked up only among namespaces and types.
    auto sysroot = sysroot::initialize_sysroot(temp / "sysroot", "zarn");
    if (!sysroot) {
        std::fprintf(stderr, "toolchain root: %s\n", sysroot.error().message.c_str());
        return 1;
    }
    fs::copy(zarn::testing::avr_fixture_root() / "packages", sysroot->root / "packages",
             fs::copy_options::recursive);
    fs::copy_file(zarn::testing::program_path("arduino-cli"), sysroot->root / "bin" / "arduino-cli",
                  fs::copy_options::overwrite_existing);

    orchestrator::CompileRequest request;
    request.code =
        "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(millis()); delay(500); }\n";
    request.board = *zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno");
    request.build_signature = zarn::hash::sha256_hex("orchestrator bench");
    request.jobs = 3;
    request.sysroot = *sysroot;
    // All runs share this host folder. That lets the one-line changes build incrementally and the
    // repeated request find its earlier result.
    const orchestrator::CompileHost host{temp / "tmp", nullptr};

    // Compiles whatever `request.code` holds at the time of the call, as the request is captured
    // by reference. A failed lease or compile ends the program, so a returned sample always
    // belongs to a successful build.
    auto run = [&]() -> Sample {
        // Each run takes a new lease before the clock starts, so the time to get it is not part of
        // the total.
        auto lease = pipeline::start_toolchain_identity_lease(request.sysroot.root, request.board);
        if (!lease) {
            std::fprintf(stderr, "lease: %s\n", lease.error().message.c_str());
            std::exit(1);
        }
        request.toolchain_lease = *lease;
        auto child_ms = std::make_shared<double>(0);
        ChildWallSink::timing_lines().clear();
        const auto start = Clock::now();
        // The sink computes its offsets from the same start as the total, so the logged offsets
        // and the wall time can be compared directly.
        ChildWallSink::run_start() = start;
        auto outcome =
            pipeline::spawn_compile_worker(ChildWallSink(child_ms), request, pipeline::BuildScope{},
                                           [host](ChildWallSink& sink, const orchestrator::CompileRequest& r,
                                                  const pipeline::CompileWorkerContext& c) {
                                               return orchestrator::run_compile_pipeline(sink, r, c, host);
                                           });
        const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!outcome) {
            std::fprintf(stderr, "compile: %s\n", outcome.error().message.c_str());
            std::exit(1);
        }
        return {total, *child_ms};
    };

    // `request.code` is overwritten below. Each change is built from this copy, so the added lines
    // don't pile up.
    const std::string base_code = request.code;
    const fs::path packages = sysroot->root / "packages";
    const fs::path builder_build = temp / "arduino-builder-build";
    // The build folder is the same for each call: the first compile fills it, and the later ones
    // time a warm rebuild.
    const auto builder = [&](const std::string& code) {
        return arduino_builder_ms(packages, temp / "arduino-builder", builder_build, code);
    };
    const fs::path hand = temp / "hand";
    fs::create_directories(hand);
    const fs::path hand_config = hand / "arduino-cli.yaml";
    // The data directory is the copied toolchain root, so the hand-run compile uses the same
    // packages as the pipeline. The separate user directory keeps libraries installed by the user
    // out of the measurement.
    std::ofstream(hand_config) << "directories:\n  data: " << sysroot->root.string()
                               << "\n  user: " << (hand / "user").string() << "\n";
    const auto by_hand = [&](const std::string& code) {
        return hand_cli_ms(sysroot->root / "bin" / "arduino-cli", hand_config, hand, hand / "build", code);
    };
    // These three compiles must come before the loop: they are the cold measurements, and they
    // fill the three build folders that the changes then reuse.
    const Sample first = run();
    const std::optional<double> builder_first = builder(base_code);
    const std::optional<double> hand_first = by_hand(base_code);
    std::vector<double> edit_totals;
    std::vector<double> edit_children;
    std::vector<double> edit_overheads;
    std::vector<double> builder_edits;
    std::vector<double> hand_edits;
    std::string last_edit_timing;
    for (int index = 0; index < k_runs; ++index) {
        // The index makes each text differ from the ones before it, for example `int edit = 2;`
        // after `int edit = 1;`, so no change can be answered as an unchanged request.
        request.code = base_code + "int edit = " + std::to_string(index) + ";\n";
        const Sample sample = run();
        edit_totals.push_back(sample.total_ms);
        edit_children.push_back(sample.child_ms);
        // The overhead is taken per run, so the printed medians need not add up. Totals 10, 20, 30
        // with children 9, 12, 25 give overheads 1, 8, 5: their median is 5, not 20 - 12 = 8.
        edit_overheads.push_back(sample.total_ms - sample.child_ms);
        last_edit_timing = ChildWallSink::timing_lines();
        // A failed comparison run is skipped rather than counted, so this list may hold fewer than
        // `k_runs` values or none.
        if (const auto ms = builder(request.code)) {
            builder_edits.push_back(*ms);
        }
        if (const auto ms = by_hand(request.code)) {
            hand_edits.push_back(*ms);
        }
    }
    std::vector<double> unchanged;
    std::vector<double> builder_unchanged;
    for (int index = 0; index < k_runs; ++index) {
        // `request.code` still holds the last change, so even the first run here repeats a request
        // that has just been built.
        const Sample sample = run();
        // The exact comparison with 0 works because `run` starts the value at 0 and only a logged
        // child line changes it.
        if (sample.child_ms != 0) {
            std::fprintf(stderr, "the unchanged request was compiled again\n");
            return 1;
        }
        unchanged.push_back(sample.total_ms);
        if (const auto ms = builder(request.code)) {
            builder_unchanged.push_back(*ms);
        }
    }
    const auto ms_text = [](std::optional<double> ms) {
        char text[32] = "unavailable";
        if (ms) {
            std::snprintf(text, sizeof text, "%.1f ms", *ms);
        }
        return std::string(text);
    };
    // An empty list becomes "unavailable" here and never reaches `median`, which would read past
    // its end.
    const auto median_text = [&](std::vector<double> values) {
        return ms_text(values.empty() ? std::nullopt : std::optional(median(std::move(values))));
    };
    std::printf(
        "first compile: %.1f ms (child %.1f ms, orchestrator %.1f ms); our arduino-cli by hand %s; "
        "arduino-builder %s\n",
        first.total_ms, first.child_ms, first.total_ms - first.child_ms, ms_text(hand_first).c_str(),
        ms_text(builder_first).c_str());
    std::printf(
        "one-line change, median of %d: %.1f ms (child %.1f ms, orchestrator %.1f ms); arduino-builder %s\n",
        k_runs, median(edit_totals), median(edit_children), median(edit_overheads),
        median_text(builder_edits).c_str());
    // The pipeline lists always hold `k_runs` values because a failure there exits, but this one
    // may be empty, so both the median and the ratio depend on this check.
    if (!hand_edits.empty()) {
        const double hand_median = median(hand_edits);
        std::printf(
            "one-line change by our arduino-cli by hand in a warm build folder, median of %d: %.1f ms; "
            "compile_sketch pipeline / by hand: %.2fx (goal: at most 1.30x)\n",
            k_runs, hand_median, median(edit_totals) / hand_median);
    } else {
        std::printf("one-line change by our arduino-cli by hand: unavailable\n");
    }
    std::printf("timing lines of the last one-line change (ms since the run started):\n%s",
                last_edit_timing.c_str());
    std::printf("unchanged request (Exact Match, no child), median of %d: %.1f ms; arduino-builder %s\n",
                k_runs, median(unchanged), median_text(builder_unchanged).c_str());
    std::error_code ignored;
    // The error code overload doesn't throw when a file can't be removed, so a failed cleanup
    // leaves the exit status of a finished measurement at 0.
    fs::remove_all(temp, ignored);
    return 0;
}
