// The SAMD NativeRelink route against what it replaces, on the fixture SAMD core (Debian's arm-none-eabi
// toolchain): the wall time of a one-line change relinked by the route (through `run_compile_pipeline`,
// after a qualification-probe baseline) against the bare toolchain chain it runs (its own compile, link,
// two objcopy and size times; goal: at most 1.3x) and against the same change built by the Arduino CLI
// (goal: at most 0.8x). Medians of 5 over a copy of the fixture toolchain root.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/hash/sha256.hpp"
#include "native_relink_bench_support.hpp"
#include "tests/support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::engine;
using Sample = zarn::bench::RouteSample;

constexpr int k_runs = 5;

Sample compile(orchestrator::CompileRequest& request, const orchestrator::CompileHost& host,
               bool qualification) {
    return zarn::bench::timed_route_compile(
        request, host, qualification ? zarn::bench::Access::qualification_probe : zarn::bench::Access::none,
        "[Timing DIAG] SAMD NativeRelink ");
}

}  // namespace

int main() {
    const fs::path temp = fs::temp_directory_path() / ("zarn-samd-route-bench-" + std::to_string(::getpid()));
    const sysroot::Sysroot root = zarn::bench::packaged_sysroot(
        temp / "sysroot", zarn::testing::binary_dir() / "fixtures" / "samd" / "root");
    fs::create_directories(temp / "cli-temp");
    ::setenv("TMPDIR", (temp / "cli-temp").c_str(), 1);
    const std::string code =
        "#include <Arduino.h>\n\nvoid setup() {\n  pinMode(LED_BUILTIN, OUTPUT);\n}\n\n"
        "void loop() {\n  digitalWrite(LED_BUILTIN, HIGH);\n  delay(500);\n  digitalWrite(LED_BUILTIN, "
        "LOW);\n";
    const orchestrator::CompileHost host{temp / "run", nullptr};
    orchestrator::CompileRequest request;
    request.board = *zarn::engine::fqbn::BoardTarget::decode("arduino:samd:mkrzero");
    request.build_signature = zarn::hash::sha256_hex("samd route bench");
    request.jobs = 3;
    request.sysroot = root;
    std::vector<double> routed, chain, cli;
    int served = 0;
    for (int run = 0; run < k_runs; ++run) {
        const auto with_delay = [&](int ms) { return code + "  delay(" + std::to_string(ms) + ");\n}\n"; };
        // Each change starts from a baseline the Arduino CLI committed for the line before it.
        request.code = with_delay(1000 + run);
        compile(request, host, true);
        request.code = with_delay(run + 1);
        Sample sample = compile(request, host, true);
        served += sample.routed ? 1 : 0;
        routed.push_back(sample.wall_ms);
        chain.push_back(sample.fields["sketch"] + sample.fields["link"] + sample.fields["objcopy"] +
                        sample.fields["size"]);
        request.code = with_delay(2000 + run);
        cli.push_back(compile(request, host, false).wall_ms);
    }
    const double route = zarn::bench::median(routed);
    std::printf(
        "SAMD mkrzero Blink, medians of %d (%d served by the route): one-line change by the route %.0f ms; "
        "its "
        "toolchain chain %.0f ms, ratio %.2f (goal: at most 1.3); by the Arduino CLI %.0f ms, ratio %.2f "
        "(goal: "
        "at most 0.8)\n",
        k_runs, served, route, zarn::bench::median(chain), route / zarn::bench::median(chain),
        zarn::bench::median(cli), route / zarn::bench::median(cli));
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return 0;
}
