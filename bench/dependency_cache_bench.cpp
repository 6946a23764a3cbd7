// Fast Relink's evidence against the Arduino CLI work it replaces: staging every Core object of a Uno
// build into the dependency object cache and restoring each of them, against compiling that Core in a
// fresh build folder with an empty core cache; and resolving the board's properties directly, against our
// arduino-cli's "--show-properties=expanded" listing. Medians of 5 runs; goals 0.05 and 0.1 times.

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

#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fast_relink/dependency_cache.hpp"
#include "engine/fast_relink/relink_properties.hpp"

#include "bench_support.hpp"
#include "tests/support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::engine;
using zarn::bench::give_up;
using zarn::bench::k_runs;
using zarn::bench::median_ms;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
// This is decoded before main runs, so a board string that does not decode ends the program before
// any folder is made.
const zarn::engine::fqbn::BoardTarget k_board = zarn::engine::fqbn::BoardTarget::decode(k_fqbn).value();

// Returns the standard output of a run that exited with 0. Both ways of failing go to give_up: a
// process that could not be run reports the error message, one that exited with another status
// reports its stderr. The return below relies on give_up not coming back, since output may hold no
// value there.
std::string run_cli(const fs::path& cli, std::vector<std::string> arguments) {
    const auto output = build_services::run_managed_subprocess(
        zarn::platform::process::make_command(cli.string(), arguments), nullptr);
    if (!output || output->status != 0) {
        give_up(output ? output->stderr_bytes : output.error().message);
    }
    return output->stdout_bytes;
}

}  // namespace

int main() {
    const fs::path root = fs::canonical(zarn::testing::avr_fixture_root());
    const fs::path cli = zarn::testing::program_path("arduino-cli");
    const fs::path work = zarn::bench::work_folder("dependency-cache-bench");
    const fs::path sketch = work / "Bench";
    fs::create_directories(sketch);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the CLI reads it.
    std::ofstream(sketch / "Bench.ino") << "void setup() {}\nvoid loop() {}\n";
    // Each run number gets its own configuration file and its own core cache path, while the data
    // folder is the shared fixture. Run 2, for example, reads arduino-cli-2.yaml and caches in
    // core-cache2, so no timed compile finds a Core that an earlier run archived.
    const auto config = [&](int run) {
        const fs::path path = work / fmt::format("arduino-cli-{}.yaml", run);
        std::ofstream(path) << fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                                           root.string(), (work / "user").string(),
                                           (work / fmt::format("core-cache{}", run)).string());
        return path.string();
    };

    // The build folder changes with the run as well, so neither objects nor the Core archive carry
    // over between the timed compiles.
    const double compile_ms = median_ms([&](int run) {
        run_cli(cli, {"--config-file", config(run), "compile", "-b", std::string(k_fqbn), "--build-path",
                      (work / fmt::format("build{}", run)).string(), "--", sketch.string()});
    });

    // The output of run 0 doubles as the input of the cache measurement, which is why the build
    // folders stay in place after the compiles.
    const fs::path build = work / "build0";
    const auto rows = fast_relink::read_compile_commands_file(build / "compile_commands.json");
    if (!rows) {
        give_up(rows.error().message);
    }
    std::vector<fast_relink::CompileCommandEntry> core_rows;
    // What is left after dropping the sketch unit is taken as the Core, which holds because the
    // sketch is blank and pulls in no library.
    std::ranges::copy_if(*rows, std::back_inserter(core_rows),
                         [](const auto& row) { return !build_services::is_sketch_unit_entry(row); });
    std::size_t restored = 0;
    // The build knows its signature before it touches the cache.
    const std::string identity = fast_relink::fast_build_overrides_for_board(
        root, k_board, build_services::CompileProfileKind::release);
    // The scope names a new ZARN_Builds folder for each run, so priming starts from an empty cache
    // each time instead of finding the objects of the run before.
    const double cache_ms = median_ms([&](int run) {
        const fast_relink::DependencyCacheScope scope{work / fmt::format("ZARN_Builds{}", run), identity,
                                                      k_board, root};
        if (!fast_relink::prime_dependency_cache(scope, build)) {
            give_up("priming failed");
        }
        // Reset for each run, so the printed count belongs to the last run and can be compared
        // directly with the number of Core rows.
        restored = 0;
        for (const auto& row : core_rows) {
            const fs::path object = *build_services::ccdb_entry_output_path(row);
            // The object is deleted first so that a restore has to bring it back; a leftover file
            // could otherwise pass for a restored one. The next run primes from this same folder,
            // so it depends on the objects restored here.
            fs::remove(object);
            const auto back = fast_relink::restore_dependency_object(
                scope, row, build_services::resolve_entry_path(row), object);
            // Counts a restore only when the call succeeded and its value is true. A miss does not
            // stop the bench; it shows as a proven count below the number of objects.
            restored += back && *back ? 1 : 0;
        }
    });

    const double listing_ms = median_ms([&](int run) {
        run_cli(cli, {"--config-file", config(run), "compile", "--show-properties=expanded", "-b",
                      std::string(k_fqbn), "--build-path", (work / "props").string(), "--", sketch.string()});
    });
    // The same board, sketch and build folder as the listing above are used, so the two figures
    // answer the same question by different means.
    const double direct_ms = median_ms([&](int) {
        if (!fast_relink::resolve_direct_build_properties(k_board, work / "props", sketch, root,
                                                          build_services::CompileProfileKind::release)) {
            give_up("direct resolution failed");
        }
    });
    // Every figure printed below already sits in a local variable, so the folder can go before the
    // report.
    fs::remove_all(work);

    std::printf("arduino-cli compile of a blank Uno sketch, empty core cache: %.1f ms (median of %d)\n",
                compile_ms, k_runs);
    // The ratio divides by the compile median: 40 ms against 1000 ms prints 0.040, which meets the
    // goal of 0.05.
    std::printf("prime %zu Core objects and restore them (%zu proven): %.1f ms = %.3f x (goal <= 0.05)\n",
                core_rows.size(), restored, cache_ms, cache_ms / compile_ms);
    std::printf("arduino-cli --show-properties=expanded: %.1f ms\n", listing_ms);
    std::printf("direct property resolution: %.1f ms = %.3f x (goal <= 0.1)\n", direct_ms,
                direct_ms / listing_ms);
    return 0;
}
