// Wall time of an upload through the transport against plain avrdude run by hand with the same command,
// both writing the same HEX into the virtual Uno: a 2 KB and a 30 KB sketch. The difference is what the
// transport adds (recipe resolution and checks, output streaming, progress mapping).
//
// Usage: upload_transport_bench [runs]   (needs the avr_root test fixture: ctest -R avr_root_fixture)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/runtime/cancellation_token.hpp"
#include "engine/uploader/direct_avr_upload.hpp"
#include "engine/uploader/upload_transport.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/uno_sketches.hpp"
#include "tests/support/virtual_uno.hpp"

namespace {

namespace fs = std::filesystem;
namespace uploader = zarn::engine::uploader;
namespace process = zarn::platform::process;
using Clock = std::chrono::steady_clock;

// Keeps only the transport's own timing lines.
class TimingSink final : public uploader::UploadEventSink {
public:
    void log_line(std::string_view line) override {
        if (line.starts_with("[Timing]")) {
            timings += line;
        }
    }
    void progress(float, std::string_view) override {}
    void progress_message(std::string_view) override {}

    std::string timings;
};

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Plain avrdude with the command the transport would run, output discarded as a terminal user ignores it.
double plain_avrdude(const uploader::DirectAvrUpload& plan) {
    auto command = process::make_command(plan.program.string(), plan.arguments);
    command.stdout_mode = process::StreamMode::discard;
    command.stderr_mode = process::StreamMode::discard;
    const auto start = Clock::now();
    auto child = process::ChildProcess::spawn(command);
    if (!child || !child->wait() || !child->known_status()->success()) {
        throw std::runtime_error("plain avrdude failed");
    }
    return seconds_since(start);
}

double transport(const zarn::engine::sysroot::Sysroot& sysroot, const fs::path& build,
                 const std::string& port, TimingSink& sink) {
    zarn::runtime::CancellationToken token;
    const auto uno = zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno").value();
    const auto start = Clock::now();
    // The virtual Uno's pseudo-terminal, as the user added it.
    const std::vector<zarn::platform::serial::SerialPort> added{{port, std::nullopt}};
    const auto checked = uploader::check_upload_port(port, added);
    if (!checked) {
        throw std::runtime_error("port refused: " + checked.error().message);
    }
    const auto outcome =
        uploader::run_upload_transport(sink, sink, sysroot, build, uno, *checked, token.subscribe(),
                                       uploader::PhysicalFlashProbe::skip, {.ports = [&] { return added; }});
    if (!outcome) {
        throw std::runtime_error("transport failed: " + outcome.error().message);
    }
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const zarn::engine::sysroot::Sysroot sysroot{zarn::testing::avr_fixture_root(), nullptr};
    zarn::testing::TempDir temp;
    zarn::testing::VirtualUno board(temp / "uart.log");
    std::string timing_lines;
    fmt::print("{:<8} {:>7} {:>12} {:>12} {:>10}\n", "sketch", "HEX", "avrdude (s)", "ours (s)", "overhead");
    for (const int kilobytes : {2, 30}) {
        const fs::path hex = zarn::testing::UnoSketches::sized_hex(kilobytes);
        const auto plan = uploader::resolve_direct_avr_upload(
            hex.parent_path(), zarn::engine::fqbn::BoardTarget::decode("arduino:avr:uno").value(),
            board.port(), sysroot);
        if (!plan || !*plan) {
            fmt::print(stderr, "no direct avrdude plan: {}\n",
                       plan ? "not applicable" : plan.error().message);
            return 1;
        }
        std::vector<double> plain;
        std::vector<double> ours;
        TimingSink last;
        for (int run = 0; run < runs; ++run) {
            plain.push_back(plain_avrdude(**plan));
            last.timings.clear();
            ours.push_back(transport(sysroot, hex.parent_path(), board.port(), last));
        }
        const double plain_median = median(plain);
        const double ours_median = median(ours);
        fmt::print("{:<8} {:>6}B {:>12.3f} {:>12.3f} {:>8.0f}ms\n", fmt::format("{}KB", kilobytes),
                   fs::file_size(hex), plain_median, ours_median, (ours_median - plain_median) * 1000);
        timing_lines += last.timings;
    }
    fmt::print("\nThe transport's own timing lines of the last runs:\n{}", timing_lines);
    return 0;
}
