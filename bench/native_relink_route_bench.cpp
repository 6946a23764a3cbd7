// The AVR NativeRelink routes against what they replace: the wall time of a change rebuilt by the route
// (through `run_compile_pipeline`) against the bare toolchain chain it runs (its own compile, link, two
// objcopy and size times; goal: at most 1.3x) and against the same change built by the Arduino CLI
// (goal: at most 0.8x); and the route's own share (eligibility, commit, preparation and companion
// commit; goal: at most 40 ms). Medians of 5 over a copy of the packaged AVR toolchain root.
// - compile-only: a one-line change of a Blink+Serial and of a Wire+EEPROM sketch, after a
//   qualification-probe baseline;
// - graph transition: a Blink+Serial sketch that starts including EEPROM, or Wire and EEPROM, after a
//   certified baseline.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

using zarn::bench::Access;

// A route under measurement: its build mode and the timing field of its compile step.
struct Route {
    std::string mode;
    std::string compile_field;
    Access access;
};

Sample compile(orchestrator::CompileRequest& request, const orchestrator::CompileHost& host, Access access,
               const Route& route) {
    return zarn::bench::timed_route_compile(request, host, access, "[Timing DIAG] NativeRelink ",
                                            "[ZARN_BUILD_MODE] " + route.mode);
}

// One change measured: from `base` to `changed`, by the route and by the Arduino CLI.
struct Change {
    std::string name;
    std::string base;
    std::string changed;
};

void measure(const Route& route, const Change& change, const orchestrator::CompileHost& host,
             const sysroot::Sysroot& root) {
    orchestrator::CompileRequest request;
    request.board = *zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno");
    request.build_signature = zarn::hash::sha256_hex("route bench");
    request.jobs = 3;
    request.sysroot = root;
    std::vector<double> routed;
    std::vector<double> chain;
    std::vector<double> own;
    std::map<std::string, std::vector<double>> parts;
    std::vector<double> cli;
    int served = 0;
    int cached = 0;
    const auto line = [](int number) { return "int line = " + std::to_string(number) + ";\n"; };
    for (int run = 0; run < k_runs; ++run) {
        // Each change starts from a baseline committed for the source before it.
        request.code = change.base + line(100 + run);
        compile(request, host, route.access, route);
        request.code = change.changed + line(run);
        Sample sample = compile(request, host, route.access, route);
        served += sample.routed ? 1 : 0;
        routed.push_back(sample.wall_ms);
        chain.push_back(sample.fields[route.compile_field] + sample.fields["lto-link"] +
                        sample.fields["objcopy"] + sample.fields["size"]);
        own.push_back(sample.fields["eligibility"] + sample.fields["commit"] + sample.fields["prepare"] +
                      sample.fields["companion"]);
        cached += sample.properties_from_cache ? 1 : 0;
        for (const char* part : {"eligibility", "commit", "prepare", "props", "companion"}) {
            parts[part].push_back(sample.fields[part]);
        }
        request.code = change.base + line(200 + run);
        compile(request, host, Access::none, route);
        request.code = change.changed + line(300 + run);
        cli.push_back(compile(request, host, Access::none, route).wall_ms);
    }
    const double median_route = zarn::bench::median(routed);
    std::printf(
        "%s %s, medians of %d (%d served by the route): change by the route %.0f ms; its toolchain chain "
        "%.0f ms, ratio %.2f (goal: at most 1.3); by the Arduino CLI %.0f ms, ratio %.2f (goal: at most "
        "0.8); route's own eligibility+commit+wrapper %.0f ms (goal: at most 40)\n",
        route.mode.c_str(), change.name.c_str(), k_runs, served, median_route, zarn::bench::median(chain),
        median_route / zarn::bench::median(chain), zarn::bench::median(cli),
        median_route / zarn::bench::median(cli), zarn::bench::median(own));
    std::printf(
        "  of which eligibility %.0f ms, commit %.0f ms, preparation %.0f ms (properties %.0f ms, from the "
        "cache in %d of %d), companion %.0f ms\n",
        zarn::bench::median(parts["eligibility"]), zarn::bench::median(parts["commit"]),
        zarn::bench::median(parts["prepare"]), zarn::bench::median(parts["props"]), cached, k_runs,
        zarn::bench::median(parts["companion"]));
}

}  // namespace

int main() {
    const fs::path temp = fs::temp_directory_path() / ("zarn-route-bench-" + std::to_string(::getpid()));
    const sysroot::Sysroot root = zarn::bench::packaged_avr_sysroot(temp / "sysroot");
    fs::create_directories(temp / "cli-temp");
    ::setenv("TMPDIR", (temp / "cli-temp").c_str(), 1);

    const std::string blink_serial =
        "void setup() { Serial.begin(9600); pinMode(13, OUTPUT); }\n"
        "void loop() { digitalWrite(13, !digitalRead(13)); Serial.println(millis()); delay(500); }\n";
    const std::string wire_eeprom =
        "#include <Wire.h>\n#include <EEPROM.h>\n"
        "void setup() { Wire.begin(); EEPROM.write(0, 1); }\n"
        "void loop() { Wire.beginTransmission(8); Wire.write(EEPROM.read(0)); Wire.endTransmission(); }\n";
    const Route compile_only{"native-relink-compile-only", "sketch", Access::qualification_probe};
    const Route graph_transition{"native-relink-graph-transition", "compile", Access::certified};
    const std::vector<std::pair<const Route*, Change>> changes = {
        {&compile_only, {"Blink+Serial", blink_serial, blink_serial}},
        {&compile_only, {"Wire+EEPROM", wire_eeprom, wire_eeprom}},
        {&graph_transition, {"Blink+Serial to EEPROM", blink_serial, "#include <EEPROM.h>\n" + blink_serial}},
        {&graph_transition, {"Blink+Serial to Wire+EEPROM", blink_serial, wire_eeprom}},
    };
    int index = 0;
    for (const auto& [route, change] : changes) {
        measure(*route, change, {temp / ("run-" + std::to_string(index++)), nullptr}, root);
    }
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return 0;
}
