// The orchestrator's own time around our arduino-cli: a first compile of a Uno sketch, then the same
// request again (unchanged), each run through `run_compile_pipeline` on a compile worker over a copy
// of the packaged AVR toolchain root. The overhead is the run's wall time minus the wall time of the
// Arduino CLI child it reports; an unchanged request that is reused starts no child at all.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/hash/sha256.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::engine;
using Clock = std::chrono::steady_clock;

constexpr int k_runs = 7;
constexpr std::string_view k_child_wall = "[Timing DIAG] Arduino CLI child wall: ";

// Keeps only the child wall time the run reports.
class ChildWallSink final : public orchestrator::BuildEventSink {
public:
    explicit ChildWallSink(std::shared_ptr<double> child_ms) : m_child_ms(std::move(child_ms)) {}
    void log_line(std::string_view line) override {
        if (line.starts_with(k_child_wall)) {
            *m_child_ms = std::stod(std::string(line.substr(k_child_wall.size())));
        }
    }
    void progress(float, std::string_view) override {}

private:
    std::shared_ptr<double> m_child_ms;
};

struct Sample {
    double total_ms = 0;
    double child_ms = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const fs::path temp =
        fs::temp_directory_path() / ("zarn-orchestrator-bench-" + std::to_string(::getpid()));
    auto sysroot = sysroot::initialize_sysroot(temp / "sysroot", "zarn");
    if (!sysroot) {
        std::fprintf(stderr, "toolchain root: %s\n", sysroot.error().message.c_str());
        return 1;
    }
    fs::copy(fs::path(ZARN_AVR_FIXTURE_ROOT) / "packages", sysroot->root / "packages",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy_file(ZARN_ARDUINO_CLI, sysroot->root / "bin" / "arduino-cli",
                  fs::copy_options::overwrite_existing);

    orchestrator::CompileRequest request;
    request.code =
        "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(millis()); delay(500); }\n";
    request.fqbn = "arduino:avr:uno";
    request.build_signature = zarn::hash::sha256_hex("orchestrator bench");
    request.jobs = 3;
    request.sysroot = *sysroot;
    const orchestrator::CompileHost host{temp / "tmp", nullptr};

    auto run = [&]() -> Sample {
        auto lease = pipeline::start_toolchain_identity_lease(request.sysroot.root, request.fqbn);
        if (!lease) {
            std::fprintf(stderr, "lease: %s\n", lease.error().message.c_str());
            std::exit(1);
        }
        request.toolchain_lease = *lease;
        auto child_ms = std::make_shared<double>(0);
        const auto start = Clock::now();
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

    const Sample first = run();
    std::vector<double> totals;
    std::vector<double> children;
    std::vector<double> overheads;
    for (int index = 0; index < k_runs; ++index) {
        const Sample sample = run();
        totals.push_back(sample.total_ms);
        children.push_back(sample.child_ms);
        overheads.push_back(sample.total_ms - sample.child_ms);
    }
    std::printf("first compile: %.1f ms (child %.1f ms, orchestrator %.1f ms)\n", first.total_ms,
                first.child_ms, first.total_ms - first.child_ms);
    std::printf("unchanged request, median of %d: %.1f ms (child %.1f ms, orchestrator %.1f ms)\n", k_runs,
                median(totals), median(children), median(overheads));
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    return 0;
}
