// A worker exact reuse against a real worker compile: release compiles of a classic ESP32 sketch through
// `run_compile_pipeline` with the Linux worker in a bubblewrap sandbox (the fixture Core 3.3.6 with
// stand-in tools, our arduino-cli inside). A real compile changes the sketch each run; a reuse compiles
// the last sketch again. The reuse's median should stay within 0.2 times the real compile's.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "bench/quiet_compile.hpp"
#include "engine/backends/linux_worker/worker_reuse.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/esp32_fixture_core.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn;
using namespace zarn::engine;

}  // namespace

int main() {
    const fs::path temp = bench::work_folder("linux-worker-bench");
    fs::create_directories(temp / "cli-temp");
    setenv("TMPDIR", (temp / "cli-temp").c_str(), 1);
    auto sysroot = sysroot::initialize_sysroot(temp / "root", "");
    if (!sysroot) {
        bench::give_up(sysroot.error().message);
    }
    fs::copy_file(zarn::testing::program_path("arduino-cli"), sysroot->root / "bin" / "arduino-cli");
    testing::write_esp32_fixture_core(sysroot->root, temp / "host-calls.log", testing::k_classic_esp32);
    const testing::Esp32WorkerInstallation worker =
        testing::write_esp32_worker_installation(temp / "worker", temp / "worker-calls.log");

    json::Object config;
    config.set("dockerPath", "/usr/bin/bwrap");
    config.set("context", worker.root.string());
    config.set("container", "zarn-sandbox");
    config.set("workerRoot", "/lab");
    config.set("allowedFqbns", json::Array{std::string(testing::k_classic_esp32_fqbn)});
    config.set("transport", "sandbox");
    std::ofstream(temp / "worker.json") << json::write(json::Value(std::move(config)));
    setenv("ZARN_LINUX_BACKEND_CONFIG", (temp / "worker.json").c_str(), 1);

    orchestrator::CompileRequest request;
    request.board = *zarn::engine::fqbn::BoardTarget::decode(std::string(testing::k_classic_esp32_fqbn));
    request.build_signature = hash::sha256_hex("linux worker bench");
    request.jobs = 2;
    request.sysroot = *sysroot;
    request.toolchain_lease =
        *pipeline::start_toolchain_identity_lease(request.sysroot.root, request.board);
    backends::linux_worker::WorkerResultMemory memory;
    const orchestrator::CompileHost host{temp / "tmp", nullptr, &memory};
    const auto compile = [&](const std::string& code, std::string_view expected) {
        request.code = code;
        const orchestrator::CompileOutcome built = bench::compile_quietly(request, host);
        if (built.log.find(expected) == std::string::npos) {
            bench::give_up("unexpected route:\n" + built.log);
        }
    };
    const auto sketch = [](int run) {
        return fmt::format("void setup() {{}}\nvoid loop() {{ delay({}); }}\n", run);
    };

    // A first compile fills the worker's build folder, as a working session has.
    compile(sketch(100), "(opt-in, official Arduino CLI)");
    const double real =
        bench::median_ms([&](int run) { compile(sketch(run), "(opt-in, official Arduino CLI)"); });
    const double reuse =
        bench::median_ms([&](int) { compile(sketch(bench::k_runs - 1), "(authenticated exact reuse)"); });
    std::printf("Linux worker: real compile median %.1f ms, exact reuse median %.1f ms (%.3fx, limit 0.2x)\n",
                real, reuse, reuse / real);
    fs::remove_all(temp);
    return 0;
}
