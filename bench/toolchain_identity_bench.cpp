// Toolchain identity of arduino:avr:uno over a copy of the packaged AVR toolchain root (the avr_root
// test fixture, or ZARN_TOOLCHAIN_ROOT): cold (no identity file and no process-local entry, so the
// selected tools are hashed in full), a board switch to the Nano on the same tools in the same process
// and in a new one that finds only the Uno's identity file, warm from the persistent identity file (as
// a new process finds it) and warm from the process-local cache.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine/toolchain_identity/identity.hpp"
#include "platform/fs/file_memo.hpp"
#include "tests/support/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace identity = zarn::engine::toolchain_identity;

const zarn::engine::fqbn::BoardTarget k_fqbn =
    zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno").value();
const zarn::engine::fqbn::BoardTarget k_nano =
    zarn::engine::fqbn::BoardTarget::decode("arduino:avr:nano").value();

// A private copy with our arduino-cli in place as the app's toolchain root holds it (its digest is part
// of the identity), removed at exit.
const fs::path& root() {
    static const struct Copy {
        fs::path path;
        Copy() {
            const char* given = std::getenv("ZARN_TOOLCHAIN_ROOT");
            const fs::path source = given != nullptr ? fs::path(given) : zarn::testing::avr_fixture_root();
            path = fs::temp_directory_path() / ("zarn-identity-bench-" + std::to_string(::getpid()));
            fs::create_directories(path);
            fs::copy(source / "packages", path / "packages", fs::copy_options::recursive);
            fs::create_directories(path / "bin");
            fs::copy_file(zarn::testing::program_path("arduino-cli"), path / "bin" / "arduino-cli");
            // An installed toolchain is older than the moment it is used: files changed within the last
            // two seconds are always read again.
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        }
        ~Copy() {
            std::error_code error;
            fs::remove_all(path, error);
        }
    } copy;
    return copy.path;
}

void expect_source(benchmark::State& state, const zarn::engine::fqbn::BoardTarget& fqbn,
                   identity::ToolchainIdentitySource wanted) {
    if (identity::compute_toolchain_identity(root(), fqbn).source != wanted) {
        state.SkipWithError("the identity did not come from the expected layer");
    }
}

void cold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        zarn::platform::fs::reset_file_memos();
        fs::remove_all(root() / "cache");
        state.ResumeTiming();
        expect_source(state, k_fqbn, identity::ToolchainIdentitySource::computed);
    }
}

// A Nano after an Uno: no identity of the Nano yet, but the same compilers.
void board_switch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        zarn::platform::fs::reset_file_memos();
        fs::remove_all(root() / "cache");
        identity::compute_toolchain_identity(root(), k_fqbn);
        state.ResumeTiming();
        expect_source(state, k_nano, identity::ToolchainIdentitySource::process_local);
    }
}

// The same in a new process that finds the Uno's identity file only.
void board_switch_after_restart(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        zarn::platform::fs::reset_file_memos();
        fs::remove_all(root() / "cache");
        identity::compute_toolchain_identity(root(), k_fqbn);
        zarn::platform::fs::reset_file_memos();
        state.ResumeTiming();
        expect_source(state, k_nano, identity::ToolchainIdentitySource::persistent);
    }
}

void warm_persistent(benchmark::State& state) {
    identity::compute_toolchain_identity(root(), k_fqbn);
    for (auto _ : state) {
        state.PauseTiming();
        zarn::platform::fs::reset_file_memos();
        state.ResumeTiming();
        expect_source(state, k_fqbn, identity::ToolchainIdentitySource::persistent);
    }
}

void warm_process_local(benchmark::State& state) {
    identity::compute_toolchain_identity(root(), k_fqbn);
    for (auto _ : state) {
        expect_source(state, k_fqbn, identity::ToolchainIdentitySource::process_local);
    }
}

BENCHMARK(cold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(board_switch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(board_switch_after_restart)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(warm_persistent)->Unit(benchmark::kMillisecond);
BENCHMARK(warm_process_local)->Unit(benchmark::kMillisecond);

}  // namespace
