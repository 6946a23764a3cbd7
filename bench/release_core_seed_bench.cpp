// The Release Core seed and the recipe capability observation, through `run_compile_pipeline` over a
// copy of the packaged AVR toolchain root and our arduino-cli. Seed: a certified Release build of a Uno
// sketch seals its Core; then five include changes, each restoring the seed, report the seed's
// validate+quarantine time and the Arduino CLI child wall of that seeded build (goal: at most 0.1x).
// Observation: a quick-fast build of the same sketch, then five observations of its build folder against
// five one-line quick-fast compiles (goal: at most 0.3x). Medians of 5.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/hash/sha256.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/recipe_capability/recipe_observation.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "native_relink_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn::engine;
using Clock = std::chrono::steady_clock;

// Sets both loop counts and the number printed as "median of"; five include changes alternate as
// io.h, interrupt.h, io.h, interrupt.h, io.h.
constexpr int k_runs = 5;

// The milliseconds the run reported after each prefix, and whether it was reported core-seeded.
struct Report {
    // Minus one means the line was never seen. No measured time is negative, so main can tell a
    // missing report from a very fast one.
    double child_ms = -1;
    double seed_ms = -1;
    bool seeded = false;
    std::string log;
};

// The worker gets the sink by value, so results go into a Report shared with the caller, who still
// holds it once the sink is gone.
class ReportSink final : public orchestrator::BuildEventSink {
public:
    explicit ReportSink(std::shared_ptr<Report> report) : m_report(std::move(report)) {}
    void log_line(std::string_view line) override {
        m_report->log += line;
        // Each line is tested for both prefixes; if a prefix turns up again in a later line, the
        // later number replaces the earlier one.
        read_ms(line, "[Timing DIAG] Arduino CLI child wall: ", m_report->child_ms);
        read_ms(line, "[Timing DIAG] ReleaseCoreSeed validate+quarantine: ", m_report->seed_ms);
        // Or-ing makes the flag stick: later lines without the marker can't clear it.
        m_report->seeded |= line.find("[ZARN_BUILD_MODE] arduino-cli-core-seeded") != std::string_view::npos;
    }
    void progress(float, std::string_view) override {}

private:
    // Finds the prefix anywhere in the line and leaves `into` alone when it is absent. std::stod
    // stops at the first character that can't belong to a number, so "…child wall: 812.4 ms"
    // stores 812.4; it throws if no number follows the prefix.
    static void read_ms(std::string_view line, std::string_view prefix, double& into) {
        const auto at = line.find(prefix);
        if (at != std::string_view::npos) {
            into = std::stod(std::string(line.substr(at + prefix.size())));
        }
    }
    std::shared_ptr<Report> m_report;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const fs::path temp =
        fs::temp_directory_path() / ("zarn-release-core-seed-bench-" + std::to_string(::getpid()));
    const sysroot::Sysroot toolchain = zarn::bench::packaged_avr_sysroot(temp / "sysroot");
    // The observation further down derives the build cache root from this same temp_root, so it
    // looks where the compiles worked.
    const orchestrator::CompileHost host{temp / "tmp", nullptr};
    const std::string sketch =
        "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(millis()); delay(500); }\n";

    orchestrator::CompileRequest request;
    request.board = *zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno");
    request.build_signature = zarn::hash::sha256_hex("release core seed bench");
    request.jobs = 3;
    request.sysroot = toolchain;
    // Needs the root and board already set in the request, as the lease is taken for that pair.
    auto lease = pipeline::start_toolchain_identity_lease(request.sysroot.root, request.board);
    if (!lease) {
        std::fprintf(stderr, "lease: %s\n", lease.error().message.c_str());
        return 1;
    }
    // Stored before `release` and `quick` are copied from the request, so both carry the same
    // lease.
    request.toolchain_lease = *lease;
    // Pairs the lease's identity with a way to check it again. The lambda holds its own copy of
    // the lease, so the binding doesn't depend on the local `lease`.
    const pipeline::LeaseBinding binding{
        request.toolchain_lease.toolchain_identity,
        [held = *lease](const fs::path& root, const zarn::engine::fqbn::BoardTarget& board) {
            return pipeline::check_toolchain_identity_lease(held, root, board);
        }};
    // The certificate is requested for the same root, board and lease identity that the builds
    // use. The evidence digest is of a fixed text, so it is the same on every run.
    auto certified = pipeline::native_relink_certificate_id(&pipeline::validate_lease_root,
                                                            request.sysroot.root, request.board, binding,
                                                            zarn::hash::sha256_hex("bench Forge evidence"));
    if (!certified) {
        std::fprintf(stderr, "access: %s\n", certified.error().message.c_str());
        return 1;
    }

    // Runs one request on a compile worker and returns its report and build folder. A failed
    // compile ends the process here, so callers use the result without checking it.
    const auto compile = [&](const orchestrator::CompileRequest& run, double* wall_ms = nullptr) {
        auto report = std::make_shared<Report>();
        const auto start = Clock::now();
        auto outcome =
            pipeline::spawn_compile_worker(ReportSink(report), run, pipeline::BuildScope{},
                                           [host](ReportSink& sink, const orchestrator::CompileRequest& r,
                                                  const pipeline::CompileWorkerContext& c) {
                                               return orchestrator::run_compile_pipeline(sink, r, c, host);
                                           });
        // Read before the error check and the log joining, so the wall time covers the worker call
        // alone.
        if (wall_ms != nullptr) {
            *wall_ms = ms_since(start);
        }
        if (!outcome) {
            std::fprintf(stderr, "compile: %s\n", outcome.error().message.c_str());
            std::exit(1);
        }
        // The sink's fields are already filled by now; the joined log is only for text searches
        // and error output, and covers what came through either way.
        report->log = outcome->log + report->log;
        return std::make_pair(*report, outcome->build_path);
    };

    // Seed.
    orchestrator::CompileRequest release = request;
    // Set on this copy only: `quick` is copied from `request` later and so has no certificate.
    release.native_relink_access = *certified;
    release.code = sketch;
    const auto sealed = compile(release);
    // Without a sealed seed the runs below would have nothing to restore, so the bench stops
    // before timing any.
    if (sealed.first.log.find("ReleaseCoreSeed v1 integrity sealed") == std::string::npos) {
        std::fprintf(stderr, "the certified build sealed no seed:\n%s", sealed.first.log.c_str());
        return 1;
    }
    std::vector<double> seed_ms;
    std::vector<double> child_ms;
    for (int index = 0; index < k_runs; ++index) {
        // Neighbouring runs always differ in their include line, and the first differs from the
        // sealing build, which has none. Runs 0, 2 and 4 share one text, 1 and 3 the other.
        release.code =
            std::string(index % 2 == 0 ? "#include <avr/io.h>\n" : "#include <avr/interrupt.h>\n") + sketch;
        const Report seeded = compile(release).first;
        // A run that wasn't seeded, or lacks either time, must not reach the medians: a leftover
        // -1 would pull them down.
        if (!seeded.seeded || seeded.seed_ms < 0 || seeded.child_ms < 0) {
            std::fprintf(stderr, "include change %d was not core-seeded:\n%s", index, seeded.log.c_str());
            return 1;
        }
        seed_ms.push_back(seeded.seed_ms);
        child_ms.push_back(seeded.child_ms);
    }
    // The ratio below divides two separate medians, not the median of per-run ratios: 40 ms
    // against 800 ms prints 0.050x. The goal is only printed; missing it doesn't change the exit
    // code.
    const double seed_median = zarn::bench::median(seed_ms);
    const double child_median = zarn::bench::median(child_ms);
    std::printf(
        "seed validate+quarantine, median of %d: %.1f ms; Arduino CLI child wall of the seeded build: %.1f "
        "ms; "
        "ratio %.3fx (goal: at most 0.1x)\n",
        k_runs, seed_median, child_median, seed_median / child_median);

    // Observation.
    orchestrator::CompileRequest quick = request;
    quick.profile = build_services::CompileProfileKind::quick_fast;
    quick.code = sketch;
    // This untimed build supplies the folder that all five observations read; the edits that
    // follow are compiled only after those are done.
    const fs::path quick_build = compile(quick).second;
    std::vector<double> observation_ms;
    for (int index = 0; index < k_runs; ++index) {
        // The clock starts before the arguments are built, so formatting the board and finding the
        // cache root count towards the observation.
        const auto start = Clock::now();
        const auto candidate = recipe_capability::observe_recipe_capability(
            {toolchain.root,
             {quick.board.text(), quick.board},
             quick_build,
             pipeline::build_cache::build_cache_root(host.temp_root),
             build_services::CompileProfileKind::quick_fast,
             false});
        observation_ms.push_back(ms_since(start));
        if (!candidate) {
            std::fprintf(stderr, "observation: %s\n", candidate.error().message.c_str());
            return 1;
        }
    }
    std::vector<double> edit_ms;
    for (int index = 0; index < k_runs; ++index) {
        // Appends a new global, "int edit = 0;" to "int edit = 4;", so each text differs from the
        // others and from the first quick build.
        quick.code = sketch + "int edit = " + std::to_string(index) + ";\n";
        double wall = 0;
        compile(quick, &wall);
        edit_ms.push_back(wall);
    }
    const double observation_median = zarn::bench::median(observation_ms);
    const double edit_median = zarn::bench::median(edit_ms);
    std::printf(
        "observation, median of %d: %.1f ms; one-line quick-fast compile: %.1f ms; ratio %.3fx (goal: at "
        "most 0.3x)\n",
        k_runs, observation_median, edit_median, observation_median / edit_median);
    std::error_code ignored;
    // The error_code overload doesn't throw on a failed removal, so the printed results still end
    // with exit code 0.
    fs::remove_all(temp, ignored);
    return 0;
}
