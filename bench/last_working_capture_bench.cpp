// The capture of a last working version against the upload it follows: the same build folder (a 2 KB
// sketch compiled by our arduino-cli) written into the virtual Uno by the transport, then captured with
// one library of twelve source files. The capture should stay within a fifth of the upload.
//
// Usage: last_working_capture_bench   (needs the avr_root test fixture: ctest -R avr_root_fixture)

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "app/projects/last_working_version/capture.hpp"
#include "base/runtime/cancellation_token.hpp"
#include "bench_support.hpp"
#include "engine/uploader/upload_transport.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/uno_sketches.hpp"
#include "tests/support/virtual_uno.hpp"

namespace {

namespace fs = std::filesystem;
namespace lwv = zarn::app::projects::last_working_version;

// Drops the log lines and progress reports of an upload, so printing adds nothing to the measured
// time. One object fills both sink parameters of the transport.
class QuietSink final : public zarn::engine::uploader::UploadEventSink {
public:
    void log_line(std::string_view) override {}
    void progress(float, std::string_view) override {}
    void progress_message(std::string_view) override {}
};

}  // namespace

int main() {
    const zarn::engine::sysroot::Sysroot sysroot{zarn::testing::avr_fixture_root(), nullptr};
    // Declared before the board, whose UART log lies in this folder. Locals are destroyed in
    // reverse order, so the board goes first and the folder after it.
    zarn::testing::TempDir temp;
    zarn::testing::VirtualUno board(temp / "uart.log");
    // The helper returns the path of the hex file, while both the upload and the capture take the
    // folder that holds it.
    const fs::path build = zarn::testing::UnoSketches::sized_hex(2).parent_path();
    // The manifest is sealed once, before anything is timed. The label given here is the one the
    // capture context repeats as its build signature.
    if (auto sealed = zarn::app::observation::seal_upload_artifact_manifest(
            build, zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno").value(), "bench");
        !sealed) {
        fmt::print(stderr, "seal failed: {}\n", sealed.error().message);
        return 1;
    }
    const fs::path library = temp / "libraries" / "Bench";
    zarn::testing::write_tree_file(library / "library.properties", "name=Bench\nversion=1.0.0\n");
    // Twelve files of 4096 bytes make 48 KiB of sources. Each is filled with its own letter, from
    // `a` in part0 to `l` in part11, so no two have the same content. They are never compiled here
    // and serve only as files to capture.
    for (int file = 0; file < 12; ++file) {
        zarn::testing::write_tree_file(library / "src" / fmt::format("part{}.cpp", file),
                                       std::string(4096, static_cast<char>('a' + file)));
    }
    zarn::testing::write_file(temp / "Bench.zarn", "{}");
    // The logs are fixed texts, not the output of the build above. Their figures agree with each
    // other: 2000 of 32256 bytes is 6%, 200 of 2048 is 9% when cut to a whole number, and 2048 -
    // 200 leaves 1848.
    const lwv::CaptureContext context{
        .build_directory = build,
        .board = *zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno"),
        .build_signature = "bench",
        .arduino_cli_version = "bench",
        .toolchain_key = "bench",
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
    // The project path names the file written just above, and the board is the same one as in the
    // context.
    const zarn::app::records::LastWorkingVersionCapture capture{
        .project_path = (temp / "Bench.zarn").string(),
        .workspace_json = R"({"blocks":{}})",
        .generated_code = "void setup() {}\nvoid loop() {}\n",
        .board = "arduino:avr:uno",
        .board_package_id = "",
        .board_options_json = "{}",
        .block_count = 2,
        .board_passport_lock = std::nullopt,
    };

    QuietSink sink;
    const auto uno = zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno").value();
    // Each run has its own cancellation token and port list, so nothing of these carries over from
    // the run before.
    const double upload = zarn::bench::median_ms([&](int) {
        zarn::runtime::CancellationToken token;
        // The virtual Uno's pseudo-terminal, as the user added it.
        const std::vector<zarn::platform::serial::SerialPort> added{{board.port(), std::nullopt}};
        // The port check belongs to the timed span and so counts as part of the upload.
        const auto port = zarn::engine::uploader::check_upload_port(board.port(), added);
        if (!port) {
            zarn::bench::give_up("port refused: " + port.error().message);
        }
        // The port callback answers with the same one-entry list the check was given. It holds
        // `added` by reference, which is valid because the list lives until the run ends. The
        // physical flash probe is skipped.
        if (auto uploaded = zarn::engine::uploader::run_upload_transport(
                sink, sink, sysroot, build, uno, *port, token.subscribe(),
                zarn::engine::uploader::PhysicalFlashProbe::skip, {.ports = [&] { return added; }});
            !uploaded) {
            zarn::bench::give_up("upload failed: " + uploaded.error().message);
        }
    });
    // All runs capture the same version into the same store folder, so only the first one starts
    // without an earlier capture there.
    const double kept = zarn::bench::median_ms([&](int) {
        if (auto captured = lwv::capture_last_working_version(temp / "store", capture, context); !captured) {
            zarn::bench::give_up("capture failed: " + captured.error().message);
        }
    });
    // For example, an upload of 1500 ms leaves the capture 300 ms. The ratio is only reported; a
    // failed step is what gives a failing exit status.
    fmt::print("upload {:.0f} ms, capture {:.0f} ms, ratio {:.3f} (target <= 0.2)\n", upload, kept,
               kept / upload);
    return 0;
}
