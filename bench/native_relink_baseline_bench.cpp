// The NativeRelink baseline a Release build of a Uno sketch leaves under the qualification probe: the
// time of its capture and commit against the wall time of the Arduino CLI child of a one-line change,
// for a Blink+Serial sketch and a Wire+SPI+EEPROM sketch (goal: at most 0.1x). A baseline is captured
// from a build that compiled its Core, so each capture runs in fresh build and Arduino CLI caches; the
// one-line changes run in one kept build folder. Each run goes through `run_compile_pipeline` over a
// copy of the packaged AVR toolchain root.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/hash/sha256.hpp"
#include "native_relink_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::engine;

constexpr int k_runs = 5;
constexpr std::string_view k_child_wall = "[Timing DIAG] Arduino CLI child wall: ";
constexpr std::string_view k_capture = "[Timing DIAG] NativeRelink baseline capture+commit: ";
constexpr std::string_view k_committed = "[INFO] NativeRelink AVR Release baseline committed";

struct Sample {
    double child_ms = 0;
    double capture_ms = -1;
    bool committed = false;
};

class TimingSink final : public orchestrator::BuildEventSink {
public:
    explicit TimingSink(std::shared_ptr<Sample> sample) : m_sample(std::move(sample)) {}
    void log_line(std::string_view line) override {
        if (line.starts_with(k_child_wall)) {
            m_sample->child_ms = std::stod(std::string(line.substr(k_child_wall.size())));
        } else if (line.starts_with(k_capture)) {
            m_sample->capture_ms = std::stod(std::string(line.substr(k_capture.size())));
        } else if (line.starts_with(k_committed)) {
            m_sample->committed = true;
        }
    }
    void progress(float, std::string_view) override {}

private:
    std::shared_ptr<Sample> m_sample;
};

Sample compile(orchestrator::CompileRequest& request, const orchestrator::CompileHost& host,
               bool qualification = true) {
    auto sample = std::make_shared<Sample>();
    zarn::bench::compile_with_probe(
        request, host, qualification ? zarn::bench::Access::qualification_probe : zarn::bench::Access::none,
        TimingSink(sample));
    return *sample;
}

}  // namespace

int main() {
    const fs::path temp = fs::temp_directory_path() / ("zarn-baseline-bench-" + std::to_string(::getpid()));
    const sysroot::Sysroot root = zarn::bench::packaged_avr_sysroot(temp / "sysroot");

    const std::vector<std::pair<std::string, std::string>> sketches = {
        {"Blink+Serial",
         "void setup() { Serial.begin(9600); pinMode(13, OUTPUT); }\n"
         "void loop() { digitalWrite(13, !digitalRead(13)); Serial.println(millis()); delay(500); }\n"},
        {"Wire+SPI+EEPROM",
         "#include <Wire.h>\n#include <SPI.h>\n#include <EEPROM.h>\n"
         "void setup() { Wire.begin(); SPI.begin(); EEPROM.write(0, 1); }\n"
         "void loop() { Wire.beginTransmission(8); Wire.write(SPI.transfer(EEPROM.read(0))); "
         "Wire.endTransmission(); }\n"},
    };
    int index = 0;
    const auto fresh_host = [&] {
        const fs::path folder = temp / ("run-" + std::to_string(index++));
        fs::create_directories(folder / "cli-temp");
        // The Arduino CLI keeps its own Core cache below the temporary folder.
        ::setenv("TMPDIR", (folder / "cli-temp").c_str(), 1);
        return orchestrator::CompileHost{folder / "tmp", nullptr};
    };
    for (const auto& [name, code] : sketches) {
        orchestrator::CompileRequest request;
        request.board = *zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno");
        request.build_signature = zarn::hash::sha256_hex("baseline bench");
        request.jobs = 3;
        request.sysroot = root;
        std::vector<double> captures;
        int committed = 0;
        for (int run = 0; run < k_runs; ++run) {
            request.code = code + "int edit = " + std::to_string(run) + ";\n";
            const Sample sample = compile(request, fresh_host());
            captures.push_back(sample.capture_ms);
            committed += sample.committed ? 1 : 0;
        }
        const orchestrator::CompileHost kept = fresh_host();
        request.code = code;
        compile(request, kept);
        std::vector<double> children;
        for (int run = 0; run < k_runs; ++run) {
            request.code = code + "int change = " + std::to_string(run) + ";\n";
            children.push_back(compile(request, kept, false).child_ms);
        }
        const double capture = zarn::bench::median(captures);
        const double child = zarn::bench::median(children);
        std::printf(
            "%s, medians of %d: capture+commit %.0f ms (baselines committed %d of %d); Arduino CLI child of "
            "a "
            "one-line change %.0f ms; ratio %.3f (goal: at most 0.100)\n",
            name.c_str(), k_runs, capture, committed, k_runs, child, capture / child);
    }
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return 0;
}
