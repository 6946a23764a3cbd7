// The AVR compile-only route against what it replaces, for a Blink+Serial sketch and a Wire+EEPROM
// sketch: the wall time of a one-line change rebuilt by the route (through `run_compile_pipeline`, after
// a qualification-probe baseline) against the bare toolchain chain it runs (its own sketch compile, link,
// two objcopy and size times; goal: at most 1.3x) and against the same change built by the Arduino CLI
// (goal: at most 0.8x); and the route's own share (eligibility, commit, preparation and companion
// commit; goal: at most 40 ms). Medians of 5 over a copy of the packaged AVR toolchain root.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/hash/sha256.hpp"
#include "native_relink_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::engine;
using Sample = zarn::bench::RouteSample;

constexpr int k_runs = 5;

Sample compile(orchestrator::CompileRequest& request, const orchestrator::CompileHost& host,
               bool qualification) {
    return zarn::bench::timed_route_compile(request, host, qualification, "[Timing DIAG] NativeRelink ");
}

}  // namespace

int main() {
    const fs::path temp = fs::temp_directory_path() / ("zarn-route-bench-" + std::to_string(::getpid()));
    const sysroot::Sysroot root = zarn::bench::packaged_avr_sysroot(temp / "sysroot");
    fs::create_directories(temp / "cli-temp");
    ::setenv("TMPDIR", (temp / "cli-temp").c_str(), 1);

    const std::vector<std::pair<std::string, std::string>> sketches = {
        {"Blink+Serial",
         "void setup() { Serial.begin(9600); pinMode(13, OUTPUT); }\n"
         "void loop() { digitalWrite(13, !digitalRead(13)); Serial.println(millis()); delay(500); }\n"},
        {"Wire+EEPROM",
         "#include <Wire.h>\n#include <EEPROM.h>\n"
         "void setup() { Wire.begin(); EEPROM.write(0, 1); }\n"
         "void loop() { Wire.beginTransmission(8); Wire.write(EEPROM.read(0)); Wire.endTransmission(); }\n"},
    };
    int index = 0;
    for (const auto& [name, code] : sketches) {
        const orchestrator::CompileHost host{temp / ("run-" + std::to_string(index++)), nullptr};
        orchestrator::CompileRequest request;
        request.fqbn = "arduino:avr:uno";
        request.build_signature = zarn::hash::sha256_hex("route bench");
        request.jobs = 3;
        request.sysroot = root;
        std::vector<double> routed;
        std::vector<double> chain;
        std::vector<double> own;
        std::map<std::string, std::vector<double>> parts;
        std::vector<double> cli;
        int served = 0;
        for (int run = 0; run < k_runs; ++run) {
            // Each change starts from a baseline the Arduino CLI committed for the line before it.
            request.code = code + "int line = " + std::to_string(100 + run) + ";\n";
            compile(request, host, true);
            request.code = code + "int line = " + std::to_string(run) + ";\n";
            Sample sample = compile(request, host, true);
            served += sample.routed ? 1 : 0;
            routed.push_back(sample.wall_ms);
            chain.push_back(sample.fields["sketch"] + sample.fields["lto-link"] + sample.fields["objcopy"] +
                            sample.fields["size"]);
            own.push_back(sample.fields["eligibility"] + sample.fields["commit"] + sample.fields["prepare"] +
                          sample.fields["companion"]);
            for (const char* part : {"eligibility", "commit", "prepare", "companion"}) {
                parts[part].push_back(sample.fields[part]);
            }
            request.code = code + "int line = " + std::to_string(200 + run) + ";\n";
            cli.push_back(compile(request, host, false).wall_ms);
        }
        const double route = zarn::bench::median(routed);
        std::printf(
            "%s, medians of %d (%d served by the route): one-line change by the route %.0f ms; its toolchain "
            "chain %.0f ms, ratio %.2f (goal: at most 1.3); by the Arduino CLI %.0f ms, ratio %.2f (goal: at "
            "most 0.8); route's own eligibility+commit+wrapper %.0f ms (goal: at most 40)\n",
            name.c_str(), k_runs, served, route, zarn::bench::median(chain),
            route / zarn::bench::median(chain), zarn::bench::median(cli), route / zarn::bench::median(cli),
            zarn::bench::median(own));
        std::printf(
            "  of which eligibility %.0f ms, commit %.0f ms, preparation %.0f ms, companion %.0f ms\n",
            zarn::bench::median(parts["eligibility"]), zarn::bench::median(parts["commit"]),
            zarn::bench::median(parts["prepare"]), zarn::bench::median(parts["companion"]));
    }
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return 0;
}
