// Release compiles of a real Uno sketch offered to the V9 back end: a controller on 127.0.0.1 (and a
// Node engine script for the bridge) that builds with the request's own arduino-cli into the session's
// build folder. The host re-proves what it reports and exports it; the firmware then runs on the
// virtual Uno.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/version/version.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/fs/fd.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/v9_engine.hpp"
#include "tests/support/virtual_uno.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::http::testing::CannedResponse;
using platform::http::testing::LoopbackServer;
using platform::http::testing::ReceivedRequest;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

// The board that compile targets and that build_as_engine passes to the CLI with -b. The allow
// list written by configure is a pattern, arduino:avr:*, which has to keep covering this value.
constexpr std::string_view k_uno = "arduino:avr:uno";
// Searched for in the virtual board's UART log, so a match shows that this sketch ran and not some
// other image.
constexpr std::string_view k_greeting = "v9 firmware says hello";
// Shared by configure, which writes it into the host configuration, and Controller::calls, which
// looks for it in the received headers. The first test also searches the compile's log lines for
// it, so it must be text that cannot turn up there by chance.
const std::string k_token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The literal braces are doubled because fmt::format reads a single one as the start of a
// placeholder; the one bare pair takes the greeting. The greeting repeats about every 200 ms, so a
// reader that starts late still sees it.
std::string sketch_code() {
    return fmt::format(
        "void setup() {{ Serial.begin(115200); }}\r\nvoid loop() {{ Serial.println(\"{}\"); "
        "delay(200); }}\r\n",
        k_greeting);
}

// The application image of a build folder; the native route names it after its sketch folder.
fs::path application_hex(const fs::path& folder) {
    // Looks at the folder's direct entries only and returns the first match: sketch.ino.hex
    // passes, sketch.ino.elf does not. A folder that does not exist makes the iterator throw.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".ino.hex") && name.find("with_bootloader") == std::string::npos) {
            return entry.path();
        }
    }
    // With no match the caller gets a path that names no file, so an is_regular_file check on it
    // is false instead of hitting an unrelated file.
    return folder / "no application image";
}

// What one compile reported. The sink locks the mutex to append; logged and logged_prefix read
// without it, so they belong after the compile has returned.
struct Events {
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The sink is handed to the worker by value while the test keeps reading, so it owns no lines
// itself: a moved or copied sink still appends to the same Events through the shared pointer.
class TestSink final : public BuildEventSink {
public:
    explicit TestSink(std::shared_ptr<Events> events) : m_events(std::move(events)) {}
    void log_line(std::string_view line) override {
        std::lock_guard lock(m_events->mutex);
        // Builds an owned string, because the view need not outlive this call.
        m_events->lines.emplace_back(line);
    }
    void progress(float, std::string_view) override {}

private:
    std::shared_ptr<Events> m_events;
};

// An absent key gives a reference to one static null value, so callers can compare or read on
// without testing a pointer. A found value is returned by reference into the object, which
// therefore has to outlive it.
const json::Value& member(const json::Value& object, std::string_view key) {
    static const json::Value null;
    const json::Value* value = object.as_object().find(key);
    return value != nullptr ? *value : null;
}

// What an engine does with a request: the sketch written into the session, compiled by the request's
// own CLI into the session's build folder, and the result document listing the uploader's files.
json::Value build_as_engine(const json::Value& request, const std::string& source) {
    const fs::path sketch_dir = member(request, "sketchDir").as_string();
    // The same folder is passed to --build-path and to v9_uno_result, so the files reported are
    // the ones this run compiled.
    const fs::path build = fs::path(member(request, "workspace").as_string()) / "build";
    // Arduino expects the main file to carry its folder's name, so sketch.ino fits a sketchDir
    // whose last part is "sketch". It must be on disk before the CLI starts.
    write_tree_file(sketch_dir / "sketch.ino", source);
    const testing::FinishedRun compiled =
        testing::run_to_end(member(request, "cli").as_string(),
                            {"--config-file", member(request, "cliConfig").as_string(), "compile", "-b",
                             std::string(k_uno), "--build-path", build.string(), sketch_dir.string()},
                            {});
    if (compiled.exit_code == 0) {
        return testing::v9_uno_result(request, build);
    }
    json::Object result;
    // The failure document repeats the request's identity fields unchanged, so it can be matched
    // to the request it answers.
    for (const char* key : {"requestId", "sourceSha256", "fqbn"}) {
        result.set(key, member(request, key));
    }
    result.set("protocolVersion", 1);
    result.set("engineVersion", json::Value{version::k_application_version});
    result.set("success", false);
    json::Object error;
    error.set("code", "BUILD_FAILED");
    // Both streams go into the message, standard output first, so the compiler's complaint is kept
    // whichever one it was written to.
    error.set("message", compiled.standard_output + compiled.standard_error);
    error.set("fallbackSafe", false);
    result.set("error", std::move(error));
    return json::Value(std::move(result));
}

// How a controller deviates: lie_about_hex builds for real and then swaps one hash, foreign_frame
// builds for real but labels the result with another request's id, and hold announces activity
// without building.
enum class Misbehaviour { none, lie_about_hex, foreign_frame, hold };

// A V9 controller on 127.0.0.1 that requires its bearer token and builds for real.
class Controller {
public:
    // The handlers are installed before a test can learn the port. A request without the right
    // token is still answered; it is calls that marks it, which breaks the comparison in the test.
    // The build handler keeps this pointer, which holds because the atomic members rule out
    // copying and moving.
    Controller() {
        m_server.respond("/build", [this](const ReceivedRequest& request) { return build(request); });
        m_server.respond("/ack", [](const ReceivedRequest&) {
            return CannedResponse{200, R"({"success":true})", "Content-Type: application/json\r\n"};
        });
        m_server.respond("/cancel", [](const ReceivedRequest&) { return CannedResponse{200, "{}", ""}; });
    }

    int port() const { return m_server.port(); }
    void misbehave(Misbehaviour misbehaviour) { m_misbehaviour = misbehaviour; }
    // Turns true once a /build request has reached the handler, which lets the cancel test wait
    // for a build that is really under way.
    bool holding() const { return m_holding; }

    // The paths posted so far, each with whether it carried the right token.
    std::vector<std::string> calls() const {
        std::vector<std::string> calls;
        for (const ReceivedRequest& request : m_server.received()) {
            // Cuts the path out of the request line: in "POST /build HTTP/1.1" the path starts at
            // index 5 and the next space is at 11, so 6 characters, "/build", are taken. This
            // works for POST only, as a shorter or longer method shifts the start.
            const std::string path = request.head.substr(5, request.head.find(' ', 5) - 5);
            // The header counts as a whole line, either followed by CRLF or as the last thing in
            // the head. A token with extra characters after it matches neither form.
            const bool authorized =
                request.head.find("\r\nAuthorization: Bearer " + k_token + "\r\n") != std::string::npos ||
                request.head.ends_with("\r\nAuthorization: Bearer " + k_token);
            calls.push_back(path + (authorized ? "" : " (no token)"));
        }
        return calls;
    }

private:
    CannedResponse build(const ReceivedRequest& received) {
        const json::Value body = *json::parse(received.body);
        const json::Value& request = member(body, "request");
        const std::string id = member(request, "requestId").as_string();
        json::Object activity_frame;
        activity_frame.set("requestId", id);
        activity_frame.set("type", "activity");
        // The newline inside the message is deliberate: the first test expects it back as a space,
        // in the single log line "graph ready".
        activity_frame.set("messages", json::Array{"graph\nready"});
        // A frame is one line of JSON ended by a newline. The newline inside the message is
        // escaped by the JSON writer, so it does not split the frame.
        const std::string activity = json::write(json::Value(std::move(activity_frame))) + "\n";
        const std::string ndjson = "Content-Type: application/x-ndjson\r\n";
        // No sketch is compiled and no result frame is in this body, so the compile can end only
        // through its cancel or a failed wait.
        if (m_misbehaviour == Misbehaviour::hold) {
            m_holding = true;
            return CannedResponse{200, activity + activity, ndjson, true, std::nullopt, activity.size()};
        }
        json::Value result = build_as_engine(request, member(body, "source").as_string());
        if (m_misbehaviour == Misbehaviour::lie_about_hex) {
            // The build is real and only the hash listed for sketch.ino.hex is replaced, by a
            // well-formed SHA-256 of other text. A check of the format passes, and comparing with
            // the file's content is what finds the lie.
            for (json::Value& artifact : result.as_object().find("artifacts")->as_array()) {
                if (member(artifact, "name").as_string() == "sketch.ino.hex") {
                    artifact.as_object().set("sha256", hash::sha256_hex("another firmware"));
                }
            }
        }
        json::Object frame;
        // The activity frame before it keeps the right id, so the host meets the mismatch in the
        // middle of a stream that began correctly.
        frame.set("requestId", m_misbehaviour == Misbehaviour::foreign_frame ? std::string(64, 'f') : id);
        frame.set("type", "result");
        frame.set("diagnostics", "engine diagnostics");
        frame.set("receipt", std::move(result));
        return CannedResponse{200, activity + json::write(json::Value(std::move(frame))) + "\n", ndjson};
    }

    LoopbackServer m_server{{}};
    // Atomic because the handlers and the test's threads share them: the cancel test polls
    // m_holding from a thread of its own while the build handler sets it.
    std::atomic<Misbehaviour> m_misbehaviour{Misbehaviour::none};
    std::atomic<bool> m_holding{false};
};

// Gives each test its own toolchain root and temporary folder. What the tests share is the process
// environment: ZARN_V9_CONFIG chooses between V9 and the native compile, so it is cleared before
// and after each one. compile replaces m_events, so the log helpers speak of the latest compile.
class V9Run : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(testing::avr_fixture_root() / "packages")) << "avr_root fixture missing";
        auto sysroot = sysroot::initialize_sysroot(m_temp / "sysroot", "zarn");
        ASSERT_TRUE(sysroot.has_value());
        m_sysroot = *sysroot;
        fs::copy(testing::avr_fixture_root() / "packages", m_sysroot.root / "packages",
                 fs::copy_options::recursive);
        // Our arduino-cli itself, not a script running it from the build: a compile's box shows the
        // toolchain root and nothing else of the test's, and keeps the CLI's temporary files in its own /tmp.
        fs::create_directories(m_sysroot.root / "bin");
        fs::copy_file(testing::program_path("arduino-cli"), m_sysroot.root / "bin" / "arduino-cli");
        // The configuration names a ninja path, but both engines here compile through arduino-cli,
        // so a plain text file is enough.
        write_tree_file(m_temp / "ninja", "not run\n");
        // A value inherited from the developer's shell would otherwise steer the compiles that are
        // meant to be native.
        unsetenv("ZARN_V9_CONFIG");
    }
    void TearDown() override { unsetenv("ZARN_V9_CONFIG"); }

    // The host configuration of a controller on `port`, or of the bridge when `engine` is given.
    void configure(int port, const std::optional<fs::path>& engine = std::nullopt) {
        json::Object config;
        config.set("enabled", true);
        config.set("protocolVersion", 1);
        config.set("engineVersion", json::Value{version::k_application_version});
        config.set("nodePath", testing::find_tool("node").string());
        // For a controller the engine path merely repeats the node binary. An engine script is
        // given only for the bridge, together with bridgeReference and port 0.
        config.set("enginePath", engine ? engine->string() : testing::find_tool("node").string());
        config.set("ninjaPath", (m_temp / "ninja").string());
        config.set("allowedFqbns", json::Array{"arduino:avr:*"});
        config.set("port", port);
        config.set("token", k_token);
        if (engine) {
            config.set("bridgeReference", true);
        }
        write_tree_file(m_temp / "v9.json", json::write(json::Value(std::move(config))));
        // The file is written first and the variable set after it. The last argument replaces an
        // earlier value, and the setting holds for later compiles until unsetenv.
        setenv("ZARN_V9_CONFIG", (m_temp / "v9.json").c_str(), 1);
    }

    // Compiles in one test share the request, its signature and the "tmp" host folder, so what
    // differs between them is the V9 configuration and the engine's behaviour. The host is
    // captured by value, so the worker does not depend on this function's locals.
    Result<CompileOutcome> compile(const pipeline::BuildScope& scope = {}) {
        m_events = std::make_shared<Events>();
        CompileRequest request;
        request.code = sketch_code();
        request.board = *zarn::engine::fqbn::BoardTarget::decode(std::string(k_uno));
        request.build_signature = hash::sha256_hex("v9 build signature");
        request.jobs = 2;
        request.sysroot = m_sysroot;
        auto lease = pipeline::start_toolchain_identity_lease(request.sysroot.root, request.board);
        EXPECT_TRUE(lease.has_value());
        request.toolchain_lease = *lease;
        const CompileHost host{m_temp / "tmp", nullptr};
        return pipeline::spawn_compile_worker(
            TestSink(m_events), request, scope,
            [host](TestSink& sink, const CompileRequest& run, const pipeline::CompileWorkerContext& worker) {
                return run_compile_pipeline(sink, run, worker, host);
            });
    }

    // Compares whole lines, so the expected text must include the trailing newline.
    bool logged(std::string_view line) const {
        return std::find(m_events->lines.begin(), m_events->lines.end(), line) != m_events->lines.end();
    }
    bool logged_prefix(std::string_view prefix) const {
        return std::any_of(m_events->lines.begin(), m_events->lines.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }

    TempDir m_temp;
    sysroot::Sysroot m_sysroot;
    std::shared_ptr<Events> m_events;
};

// Builds the same sketch by both routes. Equal hex files show that V9 changes who compiles and not
// what comes out; the virtual board then shows that the exported image starts.
TEST_F(V9Run, AControllerBuildIsProvenExportedAndRunsLikeTheNativeFirmware) {
    Controller controller;
    configure(controller.port());
    auto built = compile();
    ASSERT_TRUE(built) << built.error().message;

    EXPECT_TRUE(built->log.starts_with("[INFO] Build backend: zarn-build-engine-v9 (opt-in preview)\n"))
        << built->log;
    // Exact equality proves three things at once: one build, one acknowledgement after it, and the
    // token on both, since a missing one would add " (no token)" to the path.
    EXPECT_EQ(controller.calls(), (std::vector<std::string>{"/build", "/ack"}));
    EXPECT_EQ(built->build_path.filename(), "sketch");
    EXPECT_EQ(built->build_path.parent_path().filename(), "artifacts");
    EXPECT_TRUE(fs::is_regular_file(built->build_path / "native-graph-receipt.json"));
    const json::Value host_receipt =
        *json::parse(read_file(built->build_path / "native-graph-host-receipt.json"));
    EXPECT_EQ(member(host_receipt, "backend"), json::Value("zarn-build-engine-v9"));
    EXPECT_EQ(member(member(host_receipt, "adapterPhases"), "transport"), json::Value("host-loopback"));
    EXPECT_TRUE(logged("[V9 进度] graph ready\n"));
    EXPECT_TRUE(logged_prefix("[NativeGraph] Actual request "));
    for (const std::string& line : m_events->lines) {
        EXPECT_EQ(line.find(k_token), std::string::npos) << line;
    }
    // Read before the native compile, which works in the same host folder, so the comparison does
    // not depend on what that compile leaves there.
    const std::string hex = read_file(built->build_path / "sketch.ino.hex");

    unsetenv("ZARN_V9_CONFIG");
    auto native = compile();
    ASSERT_TRUE(native) << native.error().message;
    // compile has replaced m_events by now, so this looks at the native run's lines and not at
    // those of the V9 run above.
    EXPECT_FALSE(logged_prefix("[V9]"));
    EXPECT_EQ(read_file(application_hex(native->build_path)), hex);

    testing::VirtualUno board(m_temp / "uart.log", {.preload = built->build_path / "sketch.ino.hex"});
    // O_NOCTTY keeps the board's port from becoming this process's controlling terminal. The
    // descriptor stays open until the test ends.
    const platform::fs::Fd port(::open(board.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(port.valid());
    EXPECT_NE(testing::wait_for_text(std::string(k_greeting), 15s, [&] { return board.uart_log(); })
                  .find(k_greeting),
              std::string::npos);
}

TEST_F(V9Run, AControllerNotListeningFallsBackToTheNativeCompile) {
    // The inner scope destroys the controller, which leaves a port that was just in use and now
    // has no listener. Connecting to it is refused at once instead of running into a timeout.
    int closed_port = 0;
    {
        Controller gone;
        closed_port = gone.port();
    }
    configure(closed_port);
    auto built = compile();
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_TRUE(logged("[V9] Safe fallback to v6: \"Local controller refused the connection\"\n"));
    EXPECT_FALSE(built->log.starts_with("[INFO] Build backend: zarn-build-engine-v9"));
    EXPECT_TRUE(fs::is_regular_file(application_hex(built->build_path)));
}

TEST_F(V9Run, AControllerThatLiesOrAnswersAnotherRequestFailsTheCompileWithoutFallback) {
    struct Row {
        Misbehaviour misbehaviour;
        std::string error;
        std::vector<std::string> calls;  // a failed wait tells the controller to stop
    };
    // The lie is found after the whole answer was read, so there is no wait left to cancel. The
    // foreign frame breaks the wait itself, hence /cancel. Neither row has an /ack, as nothing was
    // accepted.
    const Row rows[] = {
        {Misbehaviour::lie_about_hex, "Native artifact content mismatch", {"/build"}},
        {Misbehaviour::foreign_frame, "Unexpected V9 frame identity/order", {"/build", "/cancel"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        // A new controller per row, so calls starts empty and one row's requests cannot count for
        // the next.
        Controller controller;
        controller.misbehave(row.misbehaviour);
        configure(controller.port());
        auto built = compile();
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().message, row.error);
        EXPECT_FALSE(logged_prefix("[V9] Safe fallback"));
        EXPECT_EQ(controller.calls(), row.calls);
    }
}

TEST_F(V9Run, ACancelReachesTheControllerBeforeTheCompileEnds) {
    Controller controller;
    controller.misbehave(Misbehaviour::hold);
    configure(controller.port());
    pipeline::BuildScope scope;
    scope.build_context = build_services::new_build_cancel_handle();
    // The cancel waits until the handler holds the request. Sent earlier, it could end the compile
    // before /build was posted, and the expected calls would not match.
    std::thread canceller([&] {
        if (testing::eventually([&] { return controller.holding(); }, 60s)) {
            build_services::request_build_cancel(*scope.build_context);
        }
    });
    auto built = compile(scope);
    // Joined before the first ASSERT, because a failed ASSERT returns and destroying a joinable
    // thread ends the process.
    canceller.join();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "ZARN_BUILD_CANCELED: build cancelled by user");
    // Read straight after the compile returned, so /cancel must have arrived by then and not some
    // time later.
    EXPECT_EQ(controller.calls(), (std::vector<std::string>{"/build", "/cancel"}));
}

// The engine as a Node program: it builds like the controller, prints its result and answers the
// acknowledgement; it ends with the code written in "exit-code" beside it.
constexpr std::string_view k_node_engine = R"js(
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const config = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
if (process.argv[4] === '--ack') {
  process.stdout.write(JSON.stringify({ success: true }));
  process.exit(0);
}
const sketchDir = config.sketchDir;
const build = path.join(config.workspace, 'build');
fs.writeFileSync(path.join(sketchDir, 'sketch.ino'), fs.readFileSync(config.sourceFile));
process.stderr.write('[V9 进度] compiling\nengine log line\n');
execFileSync(config.cli, ['--config-file', config.cliConfig, 'compile', '-b', config.fqbn, '--build-path', build,
                          sketchDir], { stdio: ['ignore', 'ignore', 'inherit'] });
const artifacts = ['sketch.ino.elf', 'sketch.ino.hex', 'sketch.ino.eep', 'build.options.json'].map((name) => {
  const content = fs.readFileSync(path.join(build, name));
  return { name, file: path.join(build, name), bytes: content.length,
           sha256: require('crypto').createHash('sha256').update(content).digest('hex') };
});
process.stdout.write(JSON.stringify({ requestId: config.requestId, sourceSha256: config.sourceSha256,
  fqbn: config.fqbn, protocolVersion: 1, engineVersion: '@ENGINE_VERSION@', success: true, artifacts }));
process.exit(Number(fs.readFileSync(path.join(__dirname, 'exit-code'), 'utf8')));
)js";

TEST_F(V9Run, TheNodeBridgeBuildsTheSameFirmwareAndAFailedExitRejectsItsOutput) {
    ZARN_REQUIRE_TOOL("node");
    const fs::path engine = m_temp / "engine" / "engine.js";
    std::string script(k_node_engine);
    // The marker is 16 characters long, and exactly those are replaced, so the script reports the
    // version of the application under test.
    script.replace(script.find("@ENGINE_VERSION@"), 16, version::k_application_version);
    write_tree_file(engine, script);
    write_tree_file(m_temp / "engine" / "exit-code", "0");
    configure(0, engine);
    auto built = compile();
    ASSERT_TRUE(built) << built.error().message;
    // The script writes a progress line and a log line to standard error. The log line ends up in
    // the build log, while the progress line is taken out of it.
    EXPECT_TRUE(built->log.ends_with("engine log line\n")) << built->log;
    EXPECT_EQ(built->log.find("[V9 进度] compiling"), std::string::npos);
    const json::Value host_receipt =
        *json::parse(read_file(built->build_path / "native-graph-host-receipt.json"));
    EXPECT_EQ(member(member(host_receipt, "adapterPhases"), "transport"), json::Value("node-bridge"));
    // The build path ends in artifacts/sketch, so two parents up is the folder that holds the
    // acknowledgement's record.
    EXPECT_TRUE(fs::is_regular_file(built->build_path.parent_path().parent_path() / "export-ack.json"));
    const std::string hex = read_file(built->build_path / "sketch.ino.hex");

    // The script reads this file as its last step, after printing a complete success document, so
    // the exit code alone accounts for the rejection.
    write_tree_file(m_temp / "engine" / "exit-code", "1");
    auto rejected = compile();
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message, "V9 bridge failed; output rejected");

    unsetenv("ZARN_V9_CONFIG");
    auto native = compile();
    ASSERT_TRUE(native) << native.error().message;
    EXPECT_EQ(read_file(application_hex(native->build_path)), hex);
}

}  // namespace
}  // namespace zarn::engine::orchestrator
