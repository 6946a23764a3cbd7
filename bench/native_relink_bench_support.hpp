#pragma once

// What the NativeRelink benches share: one compile through `run_compile_pipeline` with a fresh toolchain
// lease, under the qualification probe, with a certified access or without NativeRelink access.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/hash/sha256.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"

namespace zarn::bench {

// A toolchain root in `folder` with the packaged AVR platform and our arduino-cli. Exits on failure.
inline engine::sysroot::Sysroot packaged_avr_sysroot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    auto sysroot = engine::sysroot::initialize_sysroot(folder, "zarn");
    if (!sysroot) {
        std::fprintf(stderr, "toolchain root: %s\n", sysroot.error().message.c_str());
        std::exit(1);
    }
    fs::copy(fs::path(ZARN_AVR_FIXTURE_ROOT) / "packages", sysroot->root / "packages",
             fs::copy_options::recursive);
    fs::copy_file(ZARN_ARDUINO_CLI, sysroot->root / "bin" / "arduino-cli",
                  fs::copy_options::overwrite_existing);
    return *sysroot;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

enum class Access { none, qualification_probe, certified };

// With an access, the build may leave a baseline and a later change may be rebuilt without the Arduino
// CLI (a library change only with a certified one); without one, the Arduino CLI builds. Exits on any
// failure.
template <class Sink>
void compile_with_probe(engine::orchestrator::CompileRequest& request,
                        const engine::orchestrator::CompileHost& host, Access kind, Sink sink) {
    namespace pipeline = engine::pipeline;
    auto lease = pipeline::start_toolchain_identity_lease(request.sysroot.root, request.fqbn);
    if (!lease) {
        std::fprintf(stderr, "lease: %s\n", lease.error().message.c_str());
        std::exit(1);
    }
    request.toolchain_lease = *lease;
    const pipeline::LeaseBinding binding{
        lease->toolchain_identity, [&](const std::filesystem::path& root, std::string_view fqbn) {
            return pipeline::check_toolchain_identity_lease(*lease, root, fqbn);
        }};
    auto access = kind == Access::certified
                      ? pipeline::native_relink_certificate_id(&pipeline::validate_lease_sysroot,
                                                               request.sysroot.root, request.fqbn, binding,
                                                               hash::sha256_hex("bench Forge evidence"))
                      : pipeline::native_relink_qualification_probe_id(
                            &pipeline::validate_lease_sysroot, request.sysroot.root, request.fqbn, binding);
    if (!access) {
        std::fprintf(stderr, "access: %s\n", access.error().message.c_str());
        std::exit(1);
    }
    request.native_relink_access = kind == Access::none ? pipeline::NativeRelinkAccess{} : *access;
    auto outcome = pipeline::spawn_compile_worker(
        std::move(sink), request, pipeline::BuildScope{},
        [host](Sink& running, const engine::orchestrator::CompileRequest& r,
               const pipeline::CompileWorkerContext& c) {
            return engine::orchestrator::run_compile_pipeline(running, r, c, host);
        });
    if (!outcome) {
        std::fprintf(stderr, "compile: %s\n", outcome.error().message.c_str());
        std::exit(1);
    }
}

}  // namespace zarn::bench
