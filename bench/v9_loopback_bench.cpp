// The host's own time around a V9 build on a loopback controller: a compile of a Uno sketch through
// `run_compile_pipeline` with the V9 configuration set, against a controller on 127.0.0.1 that answers
// each build from firmware compiled once beforehand by our arduino-cli (it copies the files into the
// session's build folder and lists them). The overhead is the run's wall time minus the time the
// controller spent on the build and the acknowledgement; it should stay within 50 ms.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/version/version.hpp"
#include "bench/quiet_compile.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/http/loopback_server.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/v9_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zarn;
using namespace zarn::engine;
using Clock = std::chrono::steady_clock;
using platform::http::testing::CannedResponse;
using platform::http::testing::ReceivedRequest;

// Used for both the firmware compiled beforehand and the benched request, so the replayed files
// belong to the board asked for.
constexpr std::string_view k_uno = "arduino:avr:uno";
const std::string k_token(64, 'b');
// The names follow from the sketch file, sketch.ino. Each must exist in the firmware folder, as
// the copy in `build` throws on a missing one.
const std::vector<std::string> k_artifacts = {"sketch.ino.elf", "sketch.ino.hex", "sketch.ino.eep",
                                              "build.options.json"};

// A file that can't be opened gives an empty string rather than an error.
std::string read_all(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

// The key must be present, since the result of find is dereferenced unchecked. The reference
// points into `object` and is valid only as long as that is.
const json::Value& member(const json::Value& object, std::string_view key) {
    return *object.as_object().find(key);
}

// A controller whose builds copy ready firmware; it counts its own time in microseconds.
class ReplayController {
public:
    // The handlers capture `this`, so the controller has to stay at one address while its server
    // can call them.
    explicit ReplayController(fs::path firmware) : m_firmware(std::move(firmware)) {
        m_server.respond("/build", [this](const ReceivedRequest& received) { return build(received); });
        m_server.respond("/ack", [this](const ReceivedRequest&) {
            // Acknowledgements are timed as well; otherwise their cost would be charged to the
            // host.
            const auto start = Clock::now();
            CannedResponse answer{200, R"({"success":true})", ""};
            m_busy_us += elapsed_us(start);
            return answer;
        });
    }
    int port() const { return m_server.port(); }
    // Reads and clears the counter in one step, so each call returns only the time since the last
    // one: 12500 microseconds gives 12.5 and leaves 0. Call it once after each build.
    double take_busy_ms() { return static_cast<double>(m_busy_us.exchange(0)) / 1000.0; }

private:
    static long long elapsed_us(Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    }

    // Answers a build without compiling: it copies the firmware into the workspace named by the
    // request and returns a result frame describing it.
    CannedResponse build(const ReceivedRequest& received) {
        const auto start = Clock::now();
        // Copied, not bound to a reference into the parsed document, which is a temporary that
        // ends with this statement.
        const json::Value request = member(*json::parse(received.body), "request");
        const fs::path build = fs::path(member(request, "workspace").as_string()) / "build";
        fs::create_directories(build);
        for (const std::string& name : k_artifacts) {
            fs::copy_file(m_firmware / name, build / name, fs::copy_options::overwrite_existing);
        }
        // Made after the copying, because it is given the folder the files must already be in.
        json::Value result = testing::v9_uno_result(request, build);
        json::Object frame;
        // Echoes the id so that the frame can be matched to its request.
        frame.set("requestId", member(request, "requestId"));
        frame.set("type", "result");
        frame.set("receipt", std::move(result));
        // NDJSON puts one JSON value on each line, so the closing newline ends the frame.
        CannedResponse answer{200, json::write(json::Value(std::move(frame))) + "\n",
                              "Content-Type: application/x-ndjson\r\n"};
        // Counting stops before the answer is sent, so the HTTP transfer itself stays in the
        // host's overhead.
        m_busy_us += elapsed_us(start);
        return answer;
    }

    fs::path m_firmware;
    platform::http::testing::LoopbackServer m_server{{}};
    // Handlers add to it while main is waiting in a compile, hence atomic. It is zero before the
    // constructor body registers the handlers.
    std::atomic<long long> m_busy_us{0};
};

}  // namespace

int main() {
    const fs::path temp = bench::work_folder("v9-loopback-bench");
    auto sysroot = sysroot::initialize_sysroot(temp / "sysroot", "zarn");
    if (!sysroot) {
        bench::give_up(sysroot.error().message);
    }
    fs::copy(zarn::testing::avr_fixture_root() / "packages", sysroot->root / "packages",
             fs::copy_options::recursive);
    fs::copy_file(zarn::testing::program_path("arduino-cli"), sysroot->root / "bin" / "arduino-cli",
                  fs::copy_options::overwrite_existing);

    // The same text becomes the firmware and the benched request.
    const std::string code =
        "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(millis()); }\n";
    // The Arduino CLI expects the main .ino file to bear its folder's name, so sketch/sketch.ino
    // must be renamed as a pair, along with k_artifacts.
    const fs::path sketch = temp / "firmware" / "sketch";
    fs::create_directories(sketch);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // CLI starts.
    std::ofstream(sketch / "sketch.ino") << code;
    auto command = platform::process::make_command(
        zarn::testing::program_path("arduino-cli").string(),
        {"--config-file", (sysroot->root / "arduino-cli.yaml").string(), "compile", "-b", std::string(k_uno),
         "--build-path", (temp / "firmware" / "build").string(), sketch.string()});
    command.stdout_mode = platform::process::StreamMode::discard;
    auto child = platform::process::ChildProcess::spawn(command);
    // When the spawn failed there is no child to wait for, so a default value of the same type is
    // used; the decltype operand is never run.
    const auto status = child ? child->wait() : decltype(child->wait())();
    if (!child || !status || status->code != 0) {
        bench::give_up("the firmware for the controller did not compile");
    }

    // Comes after the firmware build, whose folder it serves, and before the configuration, which
    // needs its port.
    ReplayController controller(temp / "firmware" / "build");
    json::Object config;
    config.set("enabled", true);
    config.set("protocolVersion", 1);
    config.set("engineVersion", json::Value{version::k_application_version});
    // All three keys name the same existing program; the controller's handlers run none of them.
    for (const char* tool : {"nodePath", "enginePath", "ninjaPath"}) {
        config.set(tool, zarn::testing::program_path("arduino-cli").string());
    }
    config.set("allowedFqbns", json::Array{"arduino:avr:*"});
    config.set("port", controller.port());
    config.set("token", k_token);
    std::ofstream(temp / "v9.json") << json::write(json::Value(std::move(config)));
    // Must be set before the first compile. The final 1 replaces a value inherited from the shell,
    // and setenv copies the string, so the temporary path may go.
    setenv("ZARN_V9_CONFIG", (temp / "v9.json").c_str(), 1);

    orchestrator::CompileRequest request;
    request.code = code;
    request.board = *zarn::engine::fqbn::BoardTarget::decode(std::string(k_uno));
    request.build_signature = hash::sha256_hex("v9 bench");
    request.jobs = 2;
    request.sysroot = *sysroot;
    // Taken only once root and board are set, as it is made for those two.
    request.toolchain_lease = *pipeline::start_toolchain_identity_lease(request.sysroot.root, request.board);
    const orchestrator::CompileHost host{temp / "tmp", nullptr};

    std::string phases;
    std::vector<double> overheads;
    std::vector<double> controller_times;
    // Every run sends the identical request; nothing in it changes between runs.
    for (int run = 0; run < bench::k_runs; ++run) {
        const auto start = Clock::now();
        const orchestrator::CompileOutcome built = bench::compile_quietly(request, host);
        const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Taken after the wall time and before the next run, so it holds this run's handlers only.
        // A wall of 95 ms with 60 ms busy records 35 ms of overhead.
        const double busy = controller.take_busy_ms();
        // The receipt is read after both times are fixed, so reading and parsing it cost the
        // result nothing.
        const auto receipt = json::parse(read_all(built.build_path / "native-graph-host-receipt.json"));
        if (receipt) {
            phases = json::write(member(*receipt, "adapterPhases"));
        }
        controller_times.push_back(busy);
        overheads.push_back(wall - busy);
    }
    // Each list is sorted on its own, so the two medians may come from different runs and needn't
    // add up to any one wall time. The limit is printed, not enforced.
    std::ranges::sort(overheads);
    std::ranges::sort(controller_times);
    std::printf("V9 loopback build: host overhead median %.1f ms (controller %.1f ms), limit 50 ms\n",
                overheads[bench::k_runs / 2], controller_times[bench::k_runs / 2]);
    std::printf("phases of the last run: %s\n", phases.c_str());
    fs::remove_all(temp);
    return 0;
}
