// The compiler observation of a finished Uno build against compiling the build's own units: our
// arduino-cli compiles a sketch with Wire once; then, 5 times each, every command of its compile
// database runs as recorded, then only the units the capture compiles again (the sketch's and the
// libraries' C++ files), against the capture: those units in the observation form, the symbol listing
// of every object and the digests of every file. Medians; the capture should stay within 2 times the
// units it compiles. Recording the snapshot belongs to the compile and is shown apart.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/observation/compiler_resources/compiler_capture.hpp"
#include "engine/build_services/managed_subprocess.hpp"

#include "bench_support.hpp"
#include "tests/support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn;
using zarn::bench::give_up;
using zarn::bench::k_runs;
using zarn::bench::median_ms;

constexpr std::string_view k_sketch = R"(#include <Wire.h>
void setup() { Wire.begin(); pinMode(13, OUTPUT); Serial.begin(9600); }
void loop() { digitalWrite(13, HIGH); Wire.beginTransmission(60); Wire.write(1); Wire.endTransmission(); }
)";

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void run(platform::process::ProcessCommand command) {
    const auto output = engine::build_services::run_managed_subprocess(command, nullptr);
    if (!output || output->status != 0) {
        give_up(output ? output->stderr_bytes : output.error().message);
    }
}

}  // namespace

int main() {
    const fs::path root = fs::canonical(zarn::testing::avr_fixture_root());
    const fs::path work = bench::work_folder("compiler-capture-bench");
    const fs::path sketch = work / "Bench";
    const fs::path build = work / "build";
    write(sketch / "Bench.ino", k_sketch);
    const fs::path config = work / "arduino-cli.yaml";
    write(config, fmt::format("directories:\n  data: {}\n  user: {}\nbuild_cache:\n  path: {}\n",
                              root.string(), (work / "user").string(), (work / "cache").string()));
    run(platform::process::make_command(
        zarn::testing::program_path("arduino-cli").string(),
        {"--config-file", config.string(), "compile", "--discovery-timeout", "100ms", "-b", "arduino:avr:uno",
         "--build-path", build.string(), "--", sketch.string()}));
    const auto commands = app::observation::parse_compile_commands(
        *app::observation::read_capture_file_bounded(build / "compile_commands.json", 8'000'000));
    if (!commands) {
        give_up(commands.error().message);
    }

    // One store for every run, as the application keeps one: the Core's and libraries' headers it
    // already digested are not read again when the next build is recorded.
    app::observation::RecognitionSnapshotStore store;
    const auto snapshot = [&] {
        if (auto recorded = store.capture(build, root, k_sketch, json::Value{})) {
            store.keep("bench", std::move(*recorded));
        }
        auto taken = store.take("bench");
        if (!taken) {
            give_up(taken.error().message);
        }
        return std::move(*taken);
    };
    const auto capture = [&](const app::observation::RecognitionSnapshot& taken) {
        auto document = app::observation::capture_compiler_resources(taken, work);
        if (!document) {
            give_up(document.error().message);
        }
        return std::move(*document);
    };
    // The units the capture compiles again (the sketch's and the libraries' C++ files); the others
    // only get their symbols listed.
    std::vector<app::observation::CompileCommand> captured;
    const json::Value first = capture(snapshot());
    for (const json::Value& unit : first.as_object().find("units")->as_array()) {
        for (const app::observation::CompileCommand& command : *commands) {
            if (command.file == unit.as_object().find("file")->as_string()) {
                captured.push_back(command);
            }
        }
    }
    const auto compile_all = [&](const std::vector<app::observation::CompileCommand>& rows) {
        for (const app::observation::CompileCommand& command : rows) {
            auto process = platform::process::make_command(
                command.arguments.front(), {command.arguments.begin() + 1, command.arguments.end()});
            process.working_directory = command.directory ? fs::path(*command.directory) : build;
            run(std::move(process));
        }
    };
    // Rounds of compiling the units and capturing them, one after the other, so that both see the
    // same load of the machine.
    std::vector<double> captured_times;
    std::vector<double> record_times;
    std::vector<double> capture_times;
    const auto elapsed_ms = [](const std::function<void()>& run) {
        const auto started = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    };
    for (int round = 0; round < k_runs; ++round) {
        captured_times.push_back(elapsed_ms([&] { compile_all(captured); }));
        std::optional<app::observation::RecognitionSnapshot> taken;
        record_times.push_back(elapsed_ms([&] { taken = snapshot(); }));
        capture_times.push_back(elapsed_ms([&] { capture(*taken); }));
    }
    const double all_ms = median_ms([&](int) { compile_all(*commands); });
    fs::remove_all(work);

    const auto median = [](std::vector<double> times) {
        std::ranges::sort(times);
        return times[times.size() / 2];
    };
    const double captured_ms = median(captured_times);
    const double record_ms = median(record_times);
    const double capture_ms = median(capture_times);
    std::printf(
        "compiling the %zu captured units as recorded: %.1f ms; all %zu units: %.1f ms (medians of %d)\n",
        captured.size(), captured_ms, commands->size(), all_ms, k_runs);
    std::printf("capture: %.1f ms = %.2f x the captured units (goal <= 2), %.2f x all units\n", capture_ms,
                capture_ms / captured_ms, capture_ms / all_ms);
    std::printf("recording the snapshot (done by the compile): %.1f ms; with it %.2f x the captured units\n",
                record_ms, (record_ms + capture_ms) / captured_ms);
    return 0;
}
