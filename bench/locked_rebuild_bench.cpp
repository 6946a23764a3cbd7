// The locked rebuild of a last working version against a full compile by our arduino-cli into an empty
// folder: the same Uno sketch with one user library, the rebuild from the version's own library snapshot
// in a freshly emptied isolated cache each time. The rebuild should stay within 1.2 times the compile.
//
// Usage: locked_rebuild_bench   (needs the avr_root test fixture: ctest -R avr_root_fixture)

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "app/compile/locked_rebuild/locked_rebuild.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "app/projects/last_working_version/capture.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "bench_support.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/process/child_process.hpp"

namespace {

namespace fs = std::filesystem;
namespace lwv = zarn::app::projects::last_working_version;
using zarn::bench::give_up;

constexpr std::string_view k_uno = "arduino:avr:uno";
constexpr std::string_view k_sketch =
    "#include <Beacon.h>\nvoid setup() { Serial.begin(115200); beacon(); }\nvoid loop() {}\n";

class Bench : public zarn::app::dispatch::TestCommandContext {
public:
    void run() {
        const fs::path root = toolchain();
        context.paths.toolchain_root = [root]() -> zarn::Result<fs::path> { return root; };
        const fs::path library = temp / "libraries" / "Beacon";
        zarn::testing::write_tree_file(library / "library.properties",
                                       "name=Beacon\nversion=2.1.0\narchitectures=*\n");
        zarn::testing::write_tree_file(library / "src" / "Beacon.h", "#pragma once\nvoid beacon();\n");
        zarn::testing::write_tree_file(library / "src" / "Beacon.cpp",
                                       "#include <Arduino.h>\n#include \"Beacon.h\"\n"
                                       "void beacon() { Serial.println(\"beacon\"); }\n");
        const fs::path sketch = temp / "hand" / "hand.ino";
        zarn::testing::write_tree_file(sketch, std::string(k_sketch));
        const fs::path config = temp / "hand" / "arduino-cli.yaml";
        zarn::testing::write_file(config, fmt::format("directories:\n  data: {}\n  user: {}\n", root.string(),
                                                      (temp / "hand" / "user").string()));
        const auto by_hand = [&](const fs::path& build) {
            auto command = zarn::platform::process::make_command(
                (root / "bin" / "arduino-cli").string(),
                {"--config-file", config.string(), "compile", "--jobs",
                 std::to_string(zarn::app::accel::effective_max_jobs(
                     zarn::app::accel::load_compile_accel_settings(root))),
                 "-b", std::string(k_uno), "--build-path", build.string(), "--libraries",
                 (temp / "libraries").string(), "--no-color", sketch.parent_path().string()});
            command.stdout_mode = zarn::platform::process::StreamMode::discard;
            command.stderr_mode = zarn::platform::process::StreamMode::discard;
            auto child = zarn::platform::process::ChildProcess::spawn(command);
            if (!child) {
                give_up("arduino-cli did not start: " + child.error().message);
            }
            const auto status = child->wait();
            if (!status || status->code != 0) {
                give_up("the hand compile failed");
            }
        };
        const fs::path first = temp / "first-build";
        by_hand(first);
        keep_version(root, first, library);

        const fs::path project = temp / "Beacon.zarn";
        zarn::app::compile::CompileServices services(
            [root]() -> zarn::Result<zarn::engine::sysroot::Sysroot> {
                return zarn::engine::sysroot::Sysroot{root, nullptr};
            });
        const auto rebuild = [&] {
            // The isolated cache is emptied outside the timed span: nothing is cleared for the hand
            // compile either, each of its runs writes into a folder no build used.
            fs::remove_all(temp / "tmp");
            fs::create_directories(temp / "tmp");
            return zarn::bench::elapsed_ms([&] {
                if (auto rebuilt =
                        zarn::app::compile::rebuild_last_working_version(context, services, project.string());
                    !rebuilt) {
                    give_up("locked rebuild failed: " + rebuilt.error().message);
                }
            });
        };
        // One untimed rebuild first, as the hand compile had its first build: each side's own caches
        // outside the build folder (the Arduino CLI's Core cache, the prebuilt Cores) are then warm.
        rebuild();
        // The two alternate run for run, so that both meet the same load of a shared machine.
        std::vector<double> hand_times;
        std::vector<double> rebuild_times;
        for (int run = 0; run < zarn::bench::k_runs; ++run) {
            hand_times.push_back(
                zarn::bench::elapsed_ms([&] { by_hand(temp / fmt::format("hand-build-{}", run)); }));
            rebuild_times.push_back(rebuild());
        }
        const double hand = zarn::bench::median_of(hand_times);
        const double rebuilt = zarn::bench::median_of(rebuild_times);
        fmt::print(
            "full compile into an empty folder {:.0f} ms, locked rebuild {:.0f} ms, ratio {:.3f} "
            "(target <= 1.2)\n",
            hand, rebuilt, rebuilt / hand);
    }

private:
    // The packaged AVR platform and our arduino-cli in a toolchain root of the bench's own.
    fs::path toolchain() {
        auto sysroot = zarn::engine::sysroot::initialize_sysroot(temp / "sysroot", "zarn");
        if (!sysroot) {
            give_up(sysroot.error().message);
        }
        fs::copy(zarn::testing::avr_fixture_root() / "packages", sysroot->root / "packages",
                 fs::copy_options::recursive);
        fs::copy_file(zarn::testing::program_path("arduino-cli"), sysroot->root / "bin" / "arduino-cli",
                      fs::copy_options::overwrite_existing);
        zarn::testing::write_tree_file(temp / "helper" / "corvane", "#!/bin/sh\n");
        fs::permissions(temp / "helper" / "corvane", fs::perms::owner_all);
        zarn::engine::prebuild_restore::record_prebuild_helper_executable(temp / "helper" / "corvane");
        return sysroot->root;
    }

    // The hand build kept as the project's last working version, with the library it used.
    void keep_version(const fs::path& root, const fs::path& build, const fs::path& library) {
        if (auto sealed = zarn::app::observation::seal_upload_artifact_manifest(
                build, zarn::engine::fqbn::BoardTarget::decode(k_uno).value(), "bench");
            !sealed) {
            give_up("seal failed: " + sealed.error().message);
        }
        auto lease = zarn::engine::pipeline::start_toolchain_identity_lease(
            root, zarn::engine::fqbn::BoardTarget::decode(k_uno).value());
        if (!lease) {
            give_up("lease failed: " + lease.error().message);
        }
        zarn::testing::write_file(temp / "Beacon.zarn", "{}");
        const lwv::CaptureContext kept{
            .build_directory = build,
            .board = *zarn::engine::fqbn::BoardTarget::decode(k_uno),
            .build_signature = "bench",
            .arduino_cli_version = zarn::engine::build_services::resolve_arduino_cli_version(root),
            .toolchain_key = lease->toolchain_identity,
            .compile_profile = "release",
            .optimization_label = "platform-default",
            .compile_log =
                "Sketch uses 2000 bytes (6%) of program storage space. Maximum is 32256 bytes.\n"
                "Global variables use 200 bytes (9%) of dynamic memory, leaving 1848 bytes for local "
                "variables. Maximum is 2048 bytes.\n[DIAG] Compile evidence: warning_count=0\n",
            .upload_log = "avrdude done.\n",
            .library_folders = {library},
            .device_evidence = std::nullopt,
        };
        const zarn::app::records::LastWorkingVersionCapture capture{
            .project_path = (temp / "Beacon.zarn").string(),
            .workspace_json = R"({"blocks":{}})",
            .generated_code = std::string(k_sketch),
            .board = std::string(k_uno),
            .board_package_id = "",
            .board_options_json = "{}",
            .block_count = 2,
            .board_passport_lock = std::nullopt,
        };
        if (auto captured = lwv::capture_last_working_version(
                temp / "desktop" / lwv::k_last_working_version_folder, capture, kept);
            !captured) {
            give_up("capture failed: " + captured.error().message);
        }
    }
};

}  // namespace

int main() {
    Bench().run();
    return 0;
}
