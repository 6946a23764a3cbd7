// The Forge route decision and the NativeRelink certificate resolution of one compile, with 64
// qualification folders below the toolchain root, against an Exact Match compile_sketch of the same
// target in the same run (target at most 0.05×). Medians of 5.

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/compile/compile_command/compile_command.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/qualification_store/native_relink_certificate.hpp"
#include "app/forge/qualification_store/native_relink_hints.hpp"
#include "app/forge/qualification_store/native_relink_qualification_fixture.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "bench/bench_support.hpp"
#include "bench/compile_bench_root.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "tests/support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = zarn::app;
namespace engine = zarn::engine;
namespace json = zarn::json;
namespace forge = zarn::app::forge;
using zarn::bench::give_up;
using zarn::bench::median_ms;

// Both sides of the measurement use this target: the repeated compiles take it as an argument, and
// the certificate lookup decodes it again.
constexpr std::string_view k_fqbn = "arduino:avr:uno";
// The text has to be identical in each compile, since the timed compiles are accepted only as
// repeats of the first one. The route decision receives the same text.
constexpr std::string_view k_sketch =
    "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(\"bench\"); delay(100); }\n";

// Private inheritance from the test context supplies `temp`, `context` and `call_body`. The base
// is built before the members and the constructor body, so `temp` is usable there.
class Bench : app::dispatch::TestCommandContext {
public:
    Bench() {
        m_sysroot = zarn::bench::make_avr_sysroot(temp / "root", context);
        m_compile = app::compile::compile_command_bodies(m_services, m_sources);
    }

    // The compile's evidence document.
    json::Object compile() {
        json::Object args;
        args.set("code", std::string(k_sketch));
        args.set("fqbn", std::string(k_fqbn));
        // The counter gives each compile its own run id while the sketch stays the same. It is
        // padded to twelve digits, so the first run ends in 000000000001 and the id keeps the
        // 8-4-4-4-12 layout of a UUID.
        args.set("runId", fmt::format("0f8fad5b-d9cb-469f-a165-{:012d}", ++m_runs));
        const auto answer = call_body(m_compile, "compile_sketch", json::write(json::Value(std::move(args))));
        // The command answers with a JSON string whose text is itself a JSON document, which is
        // why a second parse follows. An error and an answer of another kind both end the bench
        // here, with the answer or error printed.
        if (!answer || answer->kind() != json::Kind::string) {
            give_up("compile failed: " + json::write(answer ? *answer : answer.error()));
        }
        auto document = json::parse(answer->as_string());
        if (!document) {
            give_up("compile answered no document");
        }
        return document->as_object();
    }

    const fs::path& root() const { return m_sysroot.root; }

private:
    engine::sysroot::Sysroot m_sysroot;
    // The callback captures `this` and reads `m_sysroot` only when called, so it sees the sysroot
    // assigned later in the constructor body. A copied or moved Bench would keep a callback
    // pointing at the old object.
    app::compile::CompileServices m_services{
        [this]() -> zarn::Result<engine::sysroot::Sysroot> { return m_sysroot; }};
    app::projects::ProjectSourceLock m_sources;
    app::dispatch::CommandBodies m_compile;
    int m_runs = 0;
};

}  // namespace

int main() {
    Bench bench;
    // This untimed compile produces the build that the timed ones repeat. `diagnostics` and
    // `environment` are references into `first`, so it has to outlive them.
    const json::Object first = bench.compile();
    const json::Object& diagnostics = first.find("diagnostics")->as_object();
    const json::Object& environment = diagnostics.find("environment")->as_object();
    // Versions and toolchain key come from the compile's own evidence and are not written by hand.
    // The same values go into the qualification folder and later into the lookup, so the two
    // agree.
    const forge::testing::RunShape target{
        .toolchain_root = bench.root(),
        .fqbn = std::string(k_fqbn),
        .core_version = diagnostics.find("engine")->as_object().find("coreVersion")->as_string(),
        .cli_version = environment.find("cliVersion")->as_string(),
        .toolchain_key = environment.find("toolchainKey")->as_string(),
        .host_identity = forge::compute_forge_host_identity(bench.root()),
    };
    // 63 folders of other toolchains beside the one of this target: every one has to be looked at.
    const fs::path qualifications = bench.root() / "state" / "qualifications";
    // Only the toolchain key differs from the target. Its last part is the index as 64 hex digits,
    // so index 10 ends in 0a and no two of these folders share a key.
    for (int index = 0; index < 63; ++index) {
        forge::testing::RunShape other = target;
        other.toolchain_key = fmt::format("arduino|avr|{}|{:064x}", target.core_version, index);
        forge::testing::write_native_relink_qualification(qualifications, other);
    }
    // The matching folder brings the count to 63 + 1 = 64. All folders have to be in place before
    // the hints are indexed below.
    forge::testing::write_native_relink_qualification(qualifications, target);
    // What start-up does before the first compile.
    forge::preindex_native_relink_hints(bench.root());

    // The build mode is checked in each run, so a compile that took another route stops the bench
    // and cannot enter the median.
    const double exact = median_ms([&](int) {
        const json::Object again = bench.compile();
        if (again.find("diagnostics")->as_object().find("buildMode")->as_string() != "exact-match") {
            give_up("the repeated compile was no Exact Match");
        }
    });
    // Route decision and certificate are timed together, and their sum is held against one whole
    // compile.
    const double decision = median_ms([&](int) {
        const auto route = forge::decide_fast_build_contract(forge::local_fast_build_contract_request(
            target.toolchain_root, engine::fqbn::read_forge_board_text(target.fqbn), target.core_version,
            target.cli_version, target.toolchain_key, k_sketch));
        const auto certificate = forge::build_native_relink_certificate_context(
            target.toolchain_root, engine::fqbn::BoardTarget::decode(target.fqbn).value(),
            target.core_version, target.cli_version, target.toolchain_key, std::nullopt, std::nullopt);
        if (!certificate || route.reason_codes.empty()) {
            give_up("the certificate of the target was not found");
        }
    });
    // With an Exact Match median of 200 ms, the decision may take 10 ms to count as within. The
    // verdict is only printed: the exit status is 0 for OVER as well.
    std::printf(
        "decision and certificate, 64 folders %8.2f ms  Exact Match compile_sketch %8.1f ms  ratio %.3f "
        "(target 0.05)  %s\n",
        decision, exact, decision / exact, decision <= 0.05 * exact ? "within" : "OVER");
    return 0;
}
