// Board passports: qualifying two profiles of a board package against two plain compile_sketch calls of
// the same sketches (target at most 1.2× plus 200 ms), and get_board_passport of a 20 MB package against
// sha256sum of its files (target at most 1.5×). Medians of 5; every round compiles sketches of its own,
// so that neither side is answered by Exact Match.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/boards/board_commands.hpp"
#include "app/compile/board_qualification/board_qualification.hpp"
#include "app/compile/compile_command/compile_command.hpp"
#include "app/dispatch/test_context.hpp"
#include "base/json/writer.hpp"
#include "bench/bench_support.hpp"
#include "bench/compile_bench_root.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "tests/support/board_package_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = zarn::app;
namespace engine = zarn::engine;
namespace json = zarn::json;
using zarn::bench::give_up;
using zarn::bench::median_ms;

// The configurations of the two profiles.
constexpr std::array<std::string_view, 2> k_profile_fqbns{"arduino:avr:nano:cpu=atmega328",
                                                          "arduino:avr:nano:cpu=atmega328old"};

// A sketch of its own for each round and profile.
std::string smoke_sketch(int round, int profile) {
    // Round and profile appear in both the leading comment and the printed number, so the code
    // itself differs too. Round 3 with profile 2 prints 32; with profiles 1 and 2 no two pairs
    // share a number.
    return fmt::format(
        "// round {} profile {}\nvoid setup() {{ pinMode(13, OUTPUT); Serial.begin(9600); }}\n"
        "void loop() {{ digitalWrite(13, !digitalRead(13)); Serial.println({}); delay(250); }}\n",
        round, profile, round * 10 + profile);
}

std::string board_args(const std::string& id) {
    json::Object args;
    args.set("boardId", id);
    return json::write(json::Value(std::move(args)));
}

// Keeps one toolchain root and one set of command bodies for the whole bench, and calls the
// commands by name with JSON arguments as text. The base supplies the temporary folder, the
// command context and call_body. A Bench must stay where it was built, because m_services holds a
// lambda that captures this.
class Bench : app::dispatch::TestCommandContext {
public:
    Bench() {
        // Besides building the root, this points the context's toolchain and data paths at it, so
        // it has to come before any command is called.
        m_sysroot = zarn::bench::make_avr_sysroot(temp / "root", context);
        m_compile = app::compile::compile_command_bodies(m_services, m_sources);
        m_qualification = app::compile::board_qualification_command_bodies(m_services);
    }

    // One board package of two profiles whose smoke sketches are the round's.
    std::string install_round(int round) {
        const std::string id = fmt::format("zb{}", round);
        // A fragment of JSON members without enclosing braces or a trailing comma, to be placed
        // inside the package's manifest. Profile p1 names smoke test s1 and p2 names s2, and their
        // cpu options match the two entries of k_profile_fqbns, so both sides compile for the same
        // configurations.
        const std::string members =
            R"("validation_profiles":[{"id":"p1","options_complete":true,"options":{"cpu":"atmega328"},)"
            R"("smoke_tests":["s1"]},{"id":"p2","options_complete":true,"options":{"cpu":"atmega328old"},)"
            R"("smoke_tests":["s2"]}],)"
            R"("smoke_tests":[{"id":"s1","mode":"compile-only","sketch":"smoke/s1.ino"},)"
            R"({"id":"s2","mode":"compile-only","sketch":"smoke/s2.ino"}])";
        // The file names must match the sketch paths given in the members above.
        zarn::testing::install_board_package(
            temp / "desktop", m_sysroot.root, id, members,
            {{"smoke/s1.ino", smoke_sketch(round, 1)}, {"smoke/s2.ino", smoke_sketch(round, 2)}},
            "arduino:avr", "arduino:avr:nano");
        return id;
    }

    void qualify(const std::string& id) {
        const auto answer = call_body(m_qualification, "qualify_board_profiles", board_args(id));
        // An answer alone is not enough: a qualification that ran but certified nothing would give
        // a meaningless time. The search expects json::write to put no space after the colon.
        if (!answer || json::write(*answer).find(R"("status":"compile_certified")") == std::string::npos) {
            give_up("qualification failed: " + json::write(answer ? *answer : answer.error()));
        }
    }

    void compile(const std::string& code, std::string_view fqbn) {
        json::Object args;
        args.set("code", code);
        args.set("fqbn", std::string(fqbn));
        // A new id for each call, in the form of a UUID: the counter is raised first and padded to
        // 12 digits, so the first call ends in 000000000001.
        args.set("runId", fmt::format("0f8fad5b-d9cb-469f-a165-{:012d}", ++m_runs));
        const auto answer = call_body(m_compile, "compile_sketch", json::write(json::Value(std::move(args))));
        if (!answer) {
            give_up("compile failed: " + json::write(answer.error()));
        }
    }

    void passport(const std::string& id) {
        // The command bodies are built anew on each call, so that small cost is part of the
        // measured time.
        const auto answer = call_body(app::boards::command_bodies(), "get_board_passport", board_args(id));
        if (!answer) {
            give_up("get_board_passport failed: " + json::write(answer.error()));
        }
    }

    // A package of 20 MB in 200 files, with its passport.
    std::string install_large() {
        zarn::testing::PackageFiles files;
        // 200 files of 100 KiB make 20,480,000 bytes. Index 27 becomes variants/part7/data27.h,
        // filled with 'b' because 27 % 26 is 1.
        for (int index = 0; index < 200; ++index) {
            files.emplace_back(fmt::format("variants/part{}/data{}.h", index % 10, index),
                               std::string(100 * 1024, static_cast<char>('a' + index % 26)));
        }
        zarn::testing::install_board_package(temp / "desktop", m_sysroot.root, "large",
                                             R"("validation_profiles":[{"id":"p1"}])", files);
        return "large";
    }

    // The folder sha256sum reads; it has to match the place where install_board_package puts a
    // package below the same desktop folder.
    fs::path board_folder(const std::string& id) const { return temp / "desktop/Zarn/boards" / id; }

private:
    engine::sysroot::Sysroot m_sysroot;
    // The lambda reads m_sysroot when it is called, not when it is made, so it sees the root the
    // constructor assigns later.
    app::compile::CompileServices m_services{
        [this]() -> zarn::Result<engine::sysroot::Sysroot> { return m_sysroot; }};
    app::projects::ProjectSourceLock m_sources;
    app::dispatch::CommandBodies m_compile;
    app::dispatch::CommandBodies m_qualification;
    int m_runs = 0;
};

}  // namespace

int main() {
    Bench bench;
    // Unmeasured first rounds: the Cores of both build folders are compiled once.
    bench.qualify(bench.install_round(100));
    // Warms up the plain compiles for both configurations as well, so neither side pays for a
    // first build in its measured rounds.
    bench.compile(smoke_sketch(100, 1), k_profile_fqbns[0]);
    bench.compile(smoke_sketch(100, 2), k_profile_fqbns[1]);

    // Installing the round's package lies within the timed call, so the qualification figure
    // includes writing its files.
    const double qualification = median_ms([&](int round) { bench.qualify(bench.install_round(round)); });
    const double compiles = median_ms([&](int round) {
        // Adding 10 keeps these sketches apart from the qualified ones: the measured rounds there
        // are 0 to 4, here 10 to 14, and the warm-up used 100.
        bench.compile(smoke_sketch(round + 10, 1), k_profile_fqbns[0]);
        bench.compile(smoke_sketch(round + 10, 2), k_profile_fqbns[1]);
    });
    // The fixed 200 ms comes on top of the factor: compiles of 5000 ms allow 6200 ms.
    const double budget = 1.2 * compiles + 200;
    std::printf("qualifying two profiles %8.1f ms  two compile_sketch %8.1f ms  budget %8.1f ms  %s\n",
                qualification, compiles, budget, qualification <= budget ? "within" : "OVER");

    // Installed once and outside the timing, so the passport calls all read the same files.
    const std::string large = bench.install_large();
    const double passport = median_ms([&](int) { bench.passport(large); });
    const std::string command = fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum > /dev/null",
                                            bench.board_folder(large).string());
    const double sha = median_ms([&](int) {
        // The status of the pipeline is that of xargs, which is non-zero when a sha256sum call
        // fails.
        if (std::system(command.c_str()) != 0) {
            give_up("sha256sum failed");
        }
    });
    std::printf("get_board_passport, 20 MB %8.1f ms  sha256sum %8.1f ms  ratio %.2f (target 1.5)  %s\n",
                passport, sha, passport / sha, passport <= 1.5 * sha ? "within" : "OVER");
    return 0;
}
