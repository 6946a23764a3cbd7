#pragma once

// What the NativeRelink benches share: one compile through `run_compile_pipeline` with a fresh toolchain
// lease, under the qualification probe, with a certified access or without NativeRelink access.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash/sha256.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "tests/support/build_paths.hpp"

namespace zarn::bench {

// A toolchain root in `folder` with the packages of a fixture root and our arduino-cli. Exits on failure.
inline engine::sysroot::Sysroot packaged_sysroot(const std::filesystem::path& folder,
                                                 const std::filesystem::path& fixture_root) {
    namespace fs = std::filesystem;
    auto sysroot = engine::sysroot::initialize_sysroot(folder, "zarn");
    if (!sysroot) {
        std::fprintf(stderr, "toolchain root: %s\n", sysroot.error().message.c_str());
        std::exit(1);
    }
    fs::copy(fixture_root / "packages", sysroot->root / "packages", fs::copy_options::recursive);
    fs::copy_file(zarn::testing::program_path("arduino-cli"), sysroot->root / "bin" / "arduino-cli",
                  fs::copy_options::overwrite_existing);
    return *sysroot;
}

// The same with the packaged AVR platform.
inline engine::sysroot::Sysroot packaged_avr_sysroot(const std::filesystem::path& folder) {
    return packaged_sysroot(folder, zarn::testing::avr_fixture_root());
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The "name=<n>ms" fields of a route's timing lines, whether the route built the change, and the wall time.
struct RouteSample {
    std::map<std::string, double> fields;
    bool routed = false;
    bool properties_from_cache = false;  // the wrapper line's "props=<n>ms(cache-hit)"
    double wall_ms = 0;
};

// Reads the timing lines that begin with `prefix` into a shared sample; the route built the change when
// its build mode line is `mode_line`.
class RouteTimingSink final : public engine::orchestrator::BuildEventSink {
public:
    RouteTimingSink(std::shared_ptr<RouteSample> sample, std::string prefix, std::string mode_line)
        : m_sample(std::move(sample)), m_prefix(std::move(prefix)), m_mode_line(std::move(mode_line)) {}
    void log_line(std::string_view line) override {
        if (line.starts_with(m_mode_line)) {
            m_sample->routed = true;
        }
        if (!line.starts_with(m_prefix)) {
            return;
        }
        static const std::regex field("([a-z-]+)=([0-9]+)ms");
        const std::string text(line);
        for (std::sregex_iterator it(text.begin(), text.end(), field), end; it != end; ++it) {
            m_sample->fields[(*it)[1]] = std::stod((*it)[2]);
        }
        if (text.find("props=") != std::string::npos) {
            m_sample->properties_from_cache = text.find("ms(cache-hit)") != std::string::npos;
        }
    }
    void progress(float, std::string_view) override {}

private:
    std::shared_ptr<RouteSample> m_sample;
    std::string m_prefix;
    std::string m_mode_line;
};

enum class Access { none, qualification_probe, certified };

// With an access, the build may leave a baseline and a later change may be rebuilt without the Arduino
// CLI (a library change only with a certified one); without one, the Arduino CLI builds. Exits on any
// failure.
template <class Sink>
void compile_with_probe(engine::orchestrator::CompileRequest& request,
                        const engine::orchestrator::CompileHost& host, Access kind, Sink sink) {
    namespace pipeline = engine::pipeline;
    auto lease = pipeline::start_toolchain_identity_lease(request.sysroot.root, request.board);
    if (!lease) {
        std::fprintf(stderr, "lease: %s\n", lease.error().message.c_str());
        std::exit(1);
    }
    request.toolchain_lease = *lease;
    const pipeline::LeaseBinding binding{
        lease->toolchain_identity,
        [&](const std::filesystem::path& root, const zarn::engine::fqbn::BoardTarget& board) {
            return pipeline::check_toolchain_identity_lease(*lease, root, board);
        }};
    auto access = kind == Access::certified
                      ? pipeline::native_relink_certificate_id(&pipeline::validate_lease_root,
                                                               request.sysroot.root, request.board, binding,
                                                               hash::sha256_hex("bench Forge evidence"))
                      : pipeline::native_relink_qualification_probe_id(
                            &pipeline::validate_lease_root, request.sysroot.root, request.board, binding);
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

// One compile, timed, with the route's timing lines that begin with `prefix`.
inline RouteSample timed_route_compile(engine::orchestrator::CompileRequest& request,
                                       const engine::orchestrator::CompileHost& host, Access access,
                                       std::string prefix,
                                       std::string mode_line = "[ZARN_BUILD_MODE] native-relink-compile-only") {
    auto sample = std::make_shared<RouteSample>();
    const auto start = std::chrono::steady_clock::now();
    compile_with_probe(request, host, access, RouteTimingSink(sample, std::move(prefix), std::move(mode_line)));
    sample->wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return *sample;
}

}  // namespace zarn::bench
