// The Fast Relink database operations against the Arduino CLI run they stand in for: the first
// database and sketch unit written without the CLI (synthesis plus translation) against our arduino-cli
// "compile --only-compilation-database" of the same Uno sketch, each in a fresh build folder; and the
// final integrity gate plus the fast contract on a 300-row database. Medians of 5 runs; the synthesis
// should stay within 0.1 times the CLI run, the gate and contract within 20 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "engine/build_services/fast_build_profile.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/fast_relink/ccdb_checks.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/platform_config/resolve_properties.hpp"

#include "bench_support.hpp"
#include "tests/support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::engine;
using zarn::bench::give_up;
using zarn::bench::k_runs;
using zarn::bench::median_ms;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
const zarn::engine::fqbn::BoardTarget k_board = zarn::engine::fqbn::BoardTarget::decode(k_fqbn).value();
// blink and twice are called before they are defined, which plain C++ rejects, so the translation
// has to supply prototypes. The sketch also needs the Arduino header for pinMode and Serial, and
// one header of its own.
constexpr std::string_view k_sketch = R"(#include <avr/sleep.h>
int led = 13;
void setup() {
  pinMode(led, OUTPUT);
  Serial.begin(115200);
  Serial.println(twice(21));
}
void loop() { blink(500); }
void blink(int ms) { digitalWrite(led, HIGH); delay(ms); digitalWrite(led, LOW); delay(ms); }
long twice(long x) { return 2 * x; }
)";

// Makes the parent folders first, so callers can write into a folder that does not exist yet. The
// stream closes before the function returns.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Builds the database rows in memory and writes a source file for each. Row 0 is a sketch unit
// under build/sketch, and rows 1 to 299 are library sources.
std::vector<fast_relink::CompileCommandEntry> three_hundred_rows(const fs::path& folder) {
    std::vector<fast_relink::CompileCommandEntry> rows;
    // The flags must satisfy the quick-fast contract checked in main, or the bench stops there.
    // Changes to that contract may need a change here.
    const std::vector<std::string> flags{"/t/avr-g++",
                                         "-c",
                                         "-g0",
                                         "-O1",
                                         "-fno-lto",
                                         "-mmcu=atmega328p",
                                         "-DF_CPU=16000000L",
                                         "-I/t/cores/arduino",
                                         "-I/t/variants/standard"};
    for (int index = 0; index < 300; ++index) {
        // Index 0 is the only sketch row; index 7 gives lib/src/f7.cpp.
        const std::string source = index == 0 ? (folder / "build/sketch/B.ino.cpp").string()
                                              : (folder / fmt::format("lib/src/f{}.cpp", index)).string();
        write(source, "int f() { return 0; }\n");
        // Each row takes a fresh copy of the flags, since the source and output are appended to it
        // and then moved into the row. For f7.cpp the tail is the source path, -o and the same
        // path with .o added.
        std::vector<std::string> arguments = flags;
        arguments.insert(arguments.end(), {source, "-o", source + ".o"});
        rows.push_back({folder.string(), std::move(arguments), "", source, std::nullopt});
    }
    return rows;
}

}  // namespace

int main() {
    const fs::path root = fs::canonical(zarn::testing::avr_fixture_root());
    const fs::path cli = zarn::testing::program_path("arduino-cli");
    const fs::path work = zarn::bench::work_folder("fast-relink-bench");
    const fs::path sketch = work / "Bench";
    // This also creates the sketch folder, whose name matches the main file, as Arduino requires.
    write(sketch / "Bench.ino", k_sketch);
    const fs::path config = work / "arduino-cli.yaml";
    // One configuration serves all CLI runs, so they share a cache path; what is fresh for each
    // run is the build folder.
    write(config, fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                              root.string(), (work / "user").string(), (work / "cache").string()));

    // The run covers starting the CLI process as well as its work, since that is the cost the
    // synthesis avoids.
    const double cli_ms = median_ms([&](int run) {
        const auto command = zarn::platform::process::make_command(
            cli.string(), {"--config-file", config.string(), "compile", "--only-compilation-database",
                           "--discovery-timeout", "100ms", "-b", std::string(k_fqbn), "--build-path",
                           (work / fmt::format("cli{}", run)).string(), "--", sketch.string()});
        const auto output = build_services::run_managed_subprocess(command, nullptr);
        // The first test guards the second: output is read only if the process ran. The message is
        // its stderr, or the launch error when there is no output.
        if (!output || output->status != 0) {
            give_up(output ? output->stderr_bytes : output.error().message);
        }
    });

    const double synthesis_ms = median_ms([&](int run) {
        // A new build path for each run, so synthesis never finds a database written by the run
        // before.
        const fs::path build = work / fmt::format("synth{}/build", run);
        platform_config::PropertyResolutionRequest request{root,   std::string(k_fqbn), build,
                                                           sketch, "Bench.ino",         {}};
        // The profile is computed inside the timed section, as part of the work. Ccache is passed
        // as unavailable, so the result does not depend on what the host has installed. Keys and
        // values are moved out of the returned list, which nothing reads after the loop.
        for (auto& each : build_services::prepare_fast_build_profile(
                 root, k_board, build_services::CompileProfileKind::quick_fast,
                 build_services::CcacheAvailability::unavailable)) {
            request.extra_properties.emplace_back(std::move(each.key), std::move(each.value));
        }
        // The properties must be resolved before synthesis, which takes them as input, and their
        // cost therefore belongs to the synthesis figure.
        const auto properties = platform_config::resolve_platform_properties(request, k_board);
        if (!properties) {
            give_up(properties.error().message);
        }
        // Filled by position. The sketch goes in as text as well as by path, and the text is the
        // same constant that was written to Bench.ino.
        const fast_relink::InitialCcdbRequest synthesis{build,
                                                        root,
                                                        {},
                                                        std::string(k_sketch),
                                                        k_board,
                                                        sketch / "Bench.ino",
                                                        build_services::CompileProfileKind::quick_fast};
        if (auto done = fast_relink::synthesize_initial_ccdb(synthesis, *properties); !done) {
            give_up(done.error().message);
        }
    });

    // Measures resolution alone in a second series. It passes no extra properties, unlike the
    // request above, so the figure is a guide to the share of the synthesis time and not an exact
    // part of it.
    const double resolution_ms = median_ms([&](int run) {
        platform_config::PropertyResolutionRequest request{
            root, std::string(k_fqbn), work / fmt::format("r{}", run), sketch, "Bench.ino", {}};
        if (!platform_config::resolve_platform_properties(request, k_board)) {
            give_up("property resolution failed");
        }
    });

    // Writing 300 source files is setup, so it happens once and outside the timing.
    const auto rows = three_hundred_rows(work);
    const double gate_ms = median_ms([&](int) {
        const auto kept = fast_relink::final_ccdb_integrity_gate(rows);
        // The gate may return fewer rows than it was given. Requiring all 300 ensures that the
        // contract check below is timed on the full database and that the gate did not shorten its
        // own work.
        if (!kept || kept->size() != rows.size()) {
            give_up("gate refused the bench rows");
        }
        // The contract runs on the rows that passed the gate, in the same timed run, so the
        // printed figure is the sum of both.
        if (!fast_relink::verify_fast_ccdb_contract(*kept, build_services::CompileProfileKind::quick_fast)) {
            give_up("contract refused the bench rows");
        }
    });
    // The rows name files under this folder, so it stays until the last gate run is over.
    fs::remove_all(work);

    std::printf("arduino-cli compile --only-compilation-database: %.1f ms (median of %d)\n", cli_ms, k_runs);
    // The ratio is synthesis over CLI: 50 ms against 1000 ms prints 0.050, within the goal of 0.1.
    std::printf(
        "synthesize + translate (property resolution included): %.1f ms = %.3f x the CLI run (goal <= 0.1)\n",
        synthesis_ms, synthesis_ms / cli_ms);
    std::printf("  of which property resolution: %.1f ms\n", resolution_ms);
    std::printf("gate + contract on 300 rows: %.2f ms (goal <= 20)\n", gate_ms);
    return 0;
}
