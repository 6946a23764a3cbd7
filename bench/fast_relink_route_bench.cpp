// A one-line change of a Uno sketch under the quick-fast profile: relinked through `run_compile_pipeline`
// (the compile behind `compile_sketch`) against the full compile of the same change by our arduino-cli with
// the route's command line in a warm build folder of its own, and against the bare chain the relink stands
// for (the sketch row's compile, the link, the HEX objcopy and the size tool, run by hand from the relink's
// own database and properties). Medians of 5; goals: the whole compile at most 0.6 times the full compile,
// the relink's own time at most 1.15 times the bare chain.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fast_relink/ccdb_refresh.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"

#include "bench_support.hpp"
#include "tests/support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::engine;
using Clock = std::chrono::steady_clock;
using build_services::CompileProfileKind;
using zarn::bench::give_up;
using zarn::bench::k_runs;
using zarn::bench::median_ms;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
const zarn::engine::fqbn::BoardTarget k_board = zarn::engine::fqbn::BoardTarget::decode(k_fqbn).value();

// Notes when the relink's first and last lines arrived, and whether the run took the route.
class RouteSink final : public orchestrator::BuildEventSink {
public:
    // Builds the timeline and picks out the lines that mark the route by their exact prefixes. If
    // the wording of those log lines changes, this stops recognising them and the bench gives up
    // or measures from the wrong point.
    void log_line(std::string_view line) override {
        // The time is padded to seven characters with one decimal, so 12.34 ms appears as 12.3
        // with three spaces before it. No line break is added, so the timeline has only those that
        // the lines bring.
        m_timeline +=
            fmt::format("{:7.1f} ms: {}",
                        std::chrono::duration<double, std::milli>(Clock::now() - m_created).count(), line);
        if (line.starts_with("[Timing DIAG] relink props")) {
            m_first = Clock::now();
        }
        // This marks both the end of the relink and the fact that it happened, so relinked() and
        // m_last change together.
        if (line.starts_with("[INFO] Fast Relink path: ")) {
            m_last = Clock::now();
            m_relinked = true;
        }
        // The reasons are joined into one string, so that a failed run can say why the route was
        // not taken.
        if (line.starts_with("[Timing WARN] Fast Relink bypassed")) {
            m_fallback += std::string(line);
        }
    }
    void progress(float, std::string_view) override {}

    // Meaningful only once both marker lines have arrived. Until then the time points hold the
    // epoch of the clock, which is why main checks relinked() before it reads this.
    double relink_ms() const { return std::chrono::duration<double, std::milli>(m_last - m_first).count(); }
    bool relinked() const { return m_relinked; }
    const std::string& fallback() const { return m_fallback; }
    // Every line with its time since the sink was made.
    const std::string& timeline() const { return m_timeline; }

private:
    // Taken when the sink is constructed. Copies and moves keep the value, so the timeline still
    // counts from the original sink after it has passed through the worker.
    Clock::time_point m_created = Clock::now();
    std::string m_timeline;
    Clock::time_point m_first;
    Clock::time_point m_last;
    bool m_relinked = false;
    std::string m_fallback;
};

// The first argument is the program and the rest are its arguments, so the list must not be empty.
// Without a folder the command keeps its default working directory. Any failure ends the bench, as
// a broken step would make the chain look faster than it is.
void run_tool(const std::vector<std::string>& arguments,
              const std::optional<fs::path>& folder = std::nullopt) {
    auto command =
        zarn::platform::process::make_command(arguments.front(), {arguments.begin() + 1, arguments.end()});
    if (folder) {
        command.working_directory = *folder;
    }
    const auto output = build_services::run_managed_subprocess(command, nullptr);
    if (!output || output->status != 0) {
        give_up(fmt::format("{} failed: {}", arguments.front(),
                            output ? output->stderr_bytes : output.error().message));
    }
}

// Takes a copy because it sorts. For 9, 5, 7, 6, 8 the sorted middle at index 2 is 7. An even
// count would give the upper of the two middle values, and an empty list is not allowed.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const fs::path work = zarn::bench::work_folder("fast-relink-route-bench");
    auto sysroot = sysroot::initialize_sysroot(work / "sysroot", "zarn");
    if (!sysroot) {
        give_up(sysroot.error().message);
    }
    // The packages are copied into a sysroot of the bench's own, so what the compiles write there
    // does not land in the shared fixture.
    fs::copy(zarn::testing::avr_fixture_root() / "packages", sysroot->root / "packages",
             fs::copy_options::recursive);
    fs::copy_file(zarn::testing::program_path("arduino-cli"), sysroot->root / "bin" / "arduino-cli",
                  fs::copy_options::overwrite_existing);

    const std::string base_code =
        "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(millis()); delay(500); }\n";
    orchestrator::CompileRequest request;
    request.code = base_code;
    request.board = *zarn::engine::fqbn::BoardTarget::decode(std::string(k_fqbn));
    // The signature stays fixed for all compiles. That is what lets an edit find the build of the
    // first compile; a new signature for each run would ask for a different build.
    request.build_signature = zarn::hash::sha256_hex("fast relink route bench");
    request.jobs = 3;
    request.profile = CompileProfileKind::quick_fast;
    request.sysroot = *sysroot;
    const orchestrator::CompileHost host{work / "tmp", nullptr};
    fs::path build_path;
    // Runs one compile on a worker and leaves two results behind: the filled sink and build_path.
    // It also updates the shared request with a new lease, and callers set request.code
    // beforehand.
    const auto compile = [&](RouteSink& sink) {
        // Each compile starts its own lease, and since the whole call is timed, that cost is part
        // of the total for the change.
        auto lease = pipeline::start_toolchain_identity_lease(request.sysroot.root, request.board);
        if (!lease) {
            give_up(lease.error().message);
        }
        request.toolchain_lease = *lease;
        // The sink is moved into the worker, which logs to its own object. Copying that back at
        // the end of the job gives the caller the recorded lines; without it the caller would hold
        // a moved-from sink. The job refers to host and sink by reference, so both must outlive
        // it.
        auto outcome = pipeline::spawn_compile_worker(
            std::move(sink), request, pipeline::BuildScope{},
            [&host, &sink](RouteSink& worker_sink, const orchestrator::CompileRequest& r,
                           const pipeline::CompileWorkerContext& c) {
                auto result = orchestrator::run_compile_pipeline(worker_sink, r, c, host);
                sink = worker_sink;
                return result;
            });
        if (!outcome) {
            give_up(outcome.error().message);
        }
        // Remembered for the bare chain, which reads the database and properties of the last
        // relinked build.
        build_path = outcome->build_path;
    };
    RouteSink first;
    // The first compile prepares the build that the later edits are relinked against. It is not
    // timed and may take the full route.
    compile(first);

    std::vector<double> relink_totals;
    std::vector<double> relink_own;
    std::string last_timeline;
    for (int run = 0; run < k_runs; ++run) {
        // Each run appends a different value to the base text, so every compile sees a real change
        // of one line. Run 2 adds int edit = 2.
        request.code = base_code + fmt::format("int edit = {};\n", run);
        RouteSink sink;
        const auto start = Clock::now();
        compile(sink);
        relink_totals.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // A run that fell back to the full compile would spoil the median without notice, so it
        // stops the bench with the recorded reason.
        if (!sink.relinked()) {
            give_up("the one-line change was not relinked: " + sink.fallback());
        }
        relink_own.push_back(sink.relink_ms());
        last_timeline = sink.timeline();
    }

    // The full compile of the same changes with the route's command line, in a warm folder of its own.
    const fs::path cli_sketch = work / "cli" / "cli";
    const fs::path cli_build = work / "cli-build";
    fs::create_directories(cli_sketch);
    // Rewrites the sketch in place and compiles it in the same build folder each time, so
    // unchanged objects can be reused just as in a warm build.
    const auto full_compile = [&](const std::string& code) {
        std::ofstream(cli_sketch / "cli.ino", std::ios::binary | std::ios::trunc) << code;
        fast_relink::RefreshRequest line{sysroot->root / "bin" / "arduino-cli",
                                         k_board,
                                         {},
                                         cli_build,
                                         cli_sketch,
                                         sysroot->root,
                                         CompileProfileKind::quick_fast,
                                         fast_relink::DiscoveryState::keep};
        std::vector<std::string> arguments{zarn::path_text::path_to_text(line.arduino_cli)};
        // The job count is the same as request.jobs above; the two must change together for the
        // comparison to stay fair.
        const std::vector<std::string> rest = fast_relink::fast_cli_arguments(line, "--jobs=3");
        arguments.insert(arguments.end(), rest.begin(), rest.end());
        run_tool(arguments);
    };
    // An unmeasured compile of the base text warms the folder, so the timed runs pay only for the
    // change.
    full_compile(base_code);
    // The offset of 10 gives edits 10 to 14 over five runs, each different from the one before.
    const double full_ms =
        median_ms([&](int run) { full_compile(base_code + fmt::format("int edit = {};\n", run + 10)); });

    // The bare chain, by hand from the relink's own database and properties.
    const auto rows = fast_relink::read_compile_commands_file(build_path / "compile_commands.json");
    if (!rows) {
        give_up(rows.error().message);
    }
    // Takes the first sketch unit. The end check must come before any use, as the row is
    // dereferenced below.
    const auto sketch_row = std::ranges::find_if(*rows, build_services::is_sketch_unit_entry);
    if (sketch_row == rows->end()) {
        give_up("no sketch row");
    }
    // The property document lies in a metadata folder two levels above the build folder: for a/b/c
    // it is a/metadata. Its name carries the board key, and the reader is also given the signature
    // and profile of the request, so these must be the values used for the relink.
    const auto properties = fast_relink::read_relink_props_cache(
        sysroot->root,
        build_path.parent_path().parent_path() / "metadata" /
            fmt::format("relink_props_{}_qfast2.json", pipeline::build_cache::fqbn_cache_key_of(k_board)),
        k_board, request.build_signature, CompileProfileKind::quick_fast);
    if (!properties) {
        give_up("no relink property document");
    }
    const fs::path object = *build_services::ccdb_entry_output_path(*sketch_row);
    std::string link = properties->at("recipe.c.combine.pattern");
    // The path is quoted so that it stays one argument when the line is split. The sketch object
    // is the only one put in, since this sketch uses no library and the Core comes from its
    // archive.
    link = zarn::text::replace_all(link, "{object_files}", fmt::format("\"{}\"", object.string()));
    // The two archive placeholders are matched with their closing braces, so the shorter name does
    // not match inside the longer one. One receives the absolute path, the other the path relative
    // to the build folder.
    link = zarn::text::replace_all(link, "{archive_file_path}", (build_path / "core/core.a").string());
    link = zarn::text::replace_all(link, "{archive_file}", "core/core.a");
    // The order matters: the link needs the new object, and the HEX and size steps work on the
    // linked program. Only the compile sets a working folder, the one its database row names. The
    // steps run in the relink's own build folder and overwrite its outputs.
    const double bare_ms = median_ms([&](int) {
        run_tool(build_services::ccdb_entry_arguments(*sketch_row), fs::path(sketch_row->directory));
        run_tool(build_services::split_command_line(link));
        run_tool(build_services::split_command_line(properties->at("recipe.objcopy.hex.pattern")));
        run_tool(build_services::split_command_line(properties->at("recipe.size.pattern")));
    });
    // The bare chain still uses the sysroot and build under this folder, so removal waits until it
    // has finished.
    fs::remove_all(work);

    const double total = median(relink_totals);
    const double own = median(relink_own);
    std::printf("one-line change through the compile pipeline by Fast Relink, median of %d: %.1f ms\n",
                k_runs, total);
    std::printf(
        "full compile of the change by our arduino-cli, route's command line: %.1f ms; ratio %.2f (goal <= "
        "0.6)\n",
        full_ms, total / full_ms);
    // Compares the time between the two marker lines with the chain: 460 ms against 400 ms gives
    // 1.15, just at the goal.
    std::printf(
        "Fast Relink's own time: %.1f ms; bare chain (sketch compile, link, HEX, size): %.1f ms; ratio %.2f "
        "(goal <= 1.15)\n",
        own, bare_ms, own / bare_ms);
    // Only the last run's timeline is shown, as a sample of where a relinked compile spends its
    // time.
    std::printf("lines of the last relinked compile:\n%s", last_timeline.c_str());
    return 0;
}
