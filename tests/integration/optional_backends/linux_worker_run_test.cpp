// "compile_sketch" and "upload_sketch" of a classic ESP32 sketch handed to the Linux build worker in a real
// bubblewrap sandbox on this machine. The worker installation holds our arduino-cli, our compile-through
// helper and the fixture ESP32 Core 3.3.6 with stand-in tools (no ESP32 toolchain exists on Debian); the
// host's toolchain root holds the same fixture Core.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/compile/compile_command/compile_command.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/loopback_host.hpp"
#include "app/upload/upload_commands/upload_commands.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "tests/support/esp32_fixture_core.hpp"
#include "tests/support/loopback_page.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;
using zarn::testing::NoFacilities;
using zarn::testing::Page;

constexpr std::string_view k_sketch = "void setup() {}\nvoid loop() { delay(5); }\n";
// The fixture compiler sleeps on this marker, so a cancel finds the worker compiling.
constexpr std::string_view k_hanging_sketch = "void setup() {}\nvoid loop() { standin_hang(); }\n";

std::string run_id(int n) {
    return fmt::format("6a1f0c3e-8d2b-4f5a-9c7e-{:012d}", n);
}

json::Object compile_args(std::string_view code, int run) {
    json::Object args;
    args.set("code", code);
    args.set("fqbn", testing::k_classic_esp32_fqbn);
    args.set("runId", run_id(run));
    return args;
}

const json::Value& member(const json::Value& object, std::string_view key) {
    static const json::Value null;
    const json::Value* value = object.as_object().find(key);
    return value != nullptr ? *value : null;
}

// Whether bubblewrap can make its namespaces here (some containers forbid them).
bool sandbox_available() {
    const testing::FinishedRun probe =
        testing::run_to_end("/usr/bin/bwrap",
                            {"--unshare-all", "--ro-bind", "/usr", "/usr", "--symlink", "usr/lib", "/lib",
                             "--symlink", "usr/lib64", "/lib64", "--", "/usr/bin/true"},
                            {});
    return probe.exit_code == 0;
}

// This test's processes whose command line holds `text`: other tests' sandboxes may run beside it.
std::vector<pid_t> own_processes_with(std::string_view text) {
    std::vector<pid_t> found = testing::descendants_of(::getpid());
    std::erase_if(found, [&](pid_t pid) { return testing::command_line_of(pid).find(text) == std::string::npos; });
    return found;
}

// This test's processes of a worker run: the sandbox, the worker and its compiler children.
std::vector<pid_t> own_worker_processes() {
    std::vector<pid_t> found = own_processes_with("zarn-product-");
    std::ranges::copy(own_processes_with("/lab/"), std::back_inserter(found));
    return found;
}

class LinuxWorkerOverHost : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    void SetUp() override {
        ZARN_REQUIRE_TOOL("bwrap");
        if (!sandbox_available()) {
            if (testing::tools_required()) {
                FAIL() << "bubblewrap cannot create namespaces here";
            }
            GTEST_SKIP() << "bubblewrap cannot create namespaces here";
        }
        auto sysroot = engine::sysroot::initialize_sysroot(m_temp / "root", "");
        ASSERT_TRUE(sysroot) << sysroot.error().message;
        m_sysroot = *sysroot;
        fs::copy_file(testing::program_path("arduino-cli"), m_sysroot.root / "bin" / "arduino-cli",
                      fs::copy_options::overwrite_existing);
        // Our arduino-cli keeps compiled Cores below the temporary folder: the test's own.
        fs::create_directories(m_temp / "cli-temp");
        if (const char* previous = std::getenv("TMPDIR")) {
            m_previous_tmpdir = previous;
        }
        ::setenv("TMPDIR", (m_temp / "cli-temp").c_str(), 1);
        testing::write_esp32_fixture_core(m_sysroot.root, m_temp / "host-calls.log",
                                          testing::k_classic_esp32);
        m_worker = testing::write_esp32_worker_installation(m_temp / "worker", m_temp / "worker-calls.log");
        configure({{"dockerPath", "/usr/bin/bwrap"}});

        context.paths.toolchain_root = [root = m_sysroot.root]() -> Result<fs::path> { return root; };
        auto host = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
        ASSERT_TRUE(host) << host.error().message;
        m_host = std::move(*host);
        context.emit_event = [host = m_host.get()](std::string_view event, json::Value payload) {
            host->emit(event, std::move(payload));
        };
        m_compile_bodies = compile_command_bodies(m_services, m_sources);
        m_upload_bodies = upload::upload_command_bodies(
            {m_serial_operation, m_named_ports, m_sources, m_services, std::nullopt});
        m_bodies = dispatch::merge_command_bodies({&m_compile_bodies, &m_upload_bodies, &command_bodies()});
        m_dispatcher.emplace(context, m_bodies);
        m_host->serve(*m_dispatcher, m_facilities);
        m_page.emplace(*m_host);
    }

    void TearDown() override {
        ::unsetenv("ZARN_LINUX_BACKEND_CONFIG");
        if (m_previous_tmpdir) {
            ::setenv("TMPDIR", m_previous_tmpdir->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        m_page.reset();
        if (m_host) {
            m_host->stop();
        }
    }

    // The sandbox configuration with the given launcher members (and any other member they name).
    void configure(const std::vector<std::pair<std::string, std::string>>& launcher) {
        json::Object config;
        config.set("context", m_worker.root.string());
        config.set("container", "zarn-sandbox");
        config.set("workerRoot", "/lab");
        config.set("allowedFqbns", json::Array{std::string(testing::k_classic_esp32_fqbn)});
        config.set("transport", "sandbox");
        for (const auto& [name, value] : launcher) {
            config.set(name, value);
        }
        testing::write_tree_file(m_temp / "worker.json", json::write(json::Value(std::move(config))));
        ::setenv("ZARN_LINUX_BACKEND_CONFIG", (m_temp / "worker.json").c_str(), 1);
    }

    // The compile's result document, or an empty one after a failure.
    json::Value compile(std::string_view code, int run) {
        const json::Value answer = m_page->call(run, "compile_sketch", compile_args(code, run));
        const json::Object& object = answer.as_object();
        EXPECT_EQ(*object.find("ok"), json::Value(true)) << json::write(answer);
        if (*object.find("ok") != json::Value(true)) {
            return json::Value(json::Object{});
        }
        return *json::parse(object.find("result")->as_string());
    }

    static json::Value host_receipt(const json::Value& result) {
        return *json::parse(
            testing::read_file(fs::path(member(result, "path").as_string()) / "backend-host-receipt.json"));
    }

    // A compile answered with the worker's proven firmware, the worker not started.
    static void expect_exact_reuse(const json::Value& result) {
        const std::string log = member(result, "log").as_string();
        EXPECT_TRUE(log.starts_with("[INFO] Build backend: linux-worker-v1 (authenticated exact reuse)\n"))
            << log;
    }

    bool logged(std::string_view text) const {
        return std::ranges::any_of(m_page->events, [&](const auto& event) {
            return event.first == "build-log" && event.second.kind() == json::Kind::string &&
                   event.second.as_string().find(text) != std::string::npos;
        });
    }

    // The back end's own build-log lines, for a failure's message.
    std::string backend_lines() const {
        std::string lines;
        for (const auto& [event, payload] : m_page->events) {
            if (event == "build-log" && payload.kind() == json::Kind::string &&
                payload.as_string().starts_with("[LinuxBackend]")) {
                lines += payload.as_string();
            }
        }
        return lines;
    }

    testing::TempDir m_temp;
    std::optional<std::string> m_previous_tmpdir;
    engine::sysroot::Sysroot m_sysroot;
    testing::Esp32WorkerInstallation m_worker;
    CompileServices m_services{[this]() -> Result<engine::sysroot::Sysroot> { return m_sysroot; }};
    projects::ProjectSourceLock m_sources;
    engine::processes::SerialOperationLock m_serial_operation;
    upload::NamedSerialPorts m_named_ports;
    dispatch::CommandBodies m_compile_bodies;
    dispatch::CommandBodies m_upload_bodies;
    dispatch::CommandBodies m_bodies;
    NoFacilities m_facilities;
    std::unique_ptr<shell::LoopbackHost> m_host;
    std::optional<dispatch::Dispatcher> m_dispatcher;
    std::optional<Page> m_page;
};

TEST_F(LinuxWorkerOverHost, TheWorkerBuildsProvenFirmwareThatTheSameCompileReusesUntilAFileChanges) {
    const json::Value built = compile(k_sketch, 1);
    ASSERT_EQ(built.kind(), json::Kind::object);
    const std::string log = member(built, "log").as_string();
    EXPECT_NE(log.find("[INFO] Build backend: linux-worker-v1 (opt-in, official Arduino CLI)\n"),
              std::string::npos)
        << log;
    const fs::path output = member(built, "path").as_string();
    EXPECT_EQ(output.filename(), "sketch");
    // The worker's firmware came from the sketch through the worker's own stand-in compiler, built for
    // this host's system.
    EXPECT_NE(testing::read_file(output / "sketch.ino.elf").find("delay(5)"), std::string::npos);
    EXPECT_NE(testing::read_file(output / "sketch.ino.elf").find("ZARN_FIXTURE_OS_linux"), std::string::npos);
    EXPECT_EQ(testing::read_file(output / "boot_app0.bin"), "standin-boot-app0\n");
    const json::Value first = host_receipt(built);
    EXPECT_EQ(member(first, "compileInvoked"), json::Value(true));
    EXPECT_EQ(member(first, "transport"), json::Value("sandbox"));
    EXPECT_EQ(member(member(first, "worker"), "success"), json::Value(true));
    const json::Value first_id = member(first, "requestId");

    // The same compile again is the proven firmware, the worker not started: its scripts are never staged.
    const json::Value reused = compile(k_sketch, 2);
    ASSERT_EQ(reused.kind(), json::Kind::object);
    expect_exact_reuse(reused);
    const json::Value second = host_receipt(reused);
    EXPECT_EQ(member(second, "compileInvoked"), json::Value(false));
    EXPECT_EQ(member(second, "reuseOfRequestId"), first_id);
    const fs::path second_stage = fs::path(member(reused, "path").as_string()).parent_path().parent_path();
    EXPECT_FALSE(fs::exists(second_stage / "product_worker.py"));
    EXPECT_EQ(testing::read_file(fs::path(member(reused, "path").as_string()) / "sketch.ino.bin"),
              testing::read_file(output / "sketch.ino.bin"));

    // A changed file of the remembered build fails its proof, and the worker compiles again.
    testing::write_file(output / "sketch.ino.bin", "another firmware");
    const json::Value rebuilt = compile(k_sketch, 3);
    ASSERT_EQ(rebuilt.kind(), json::Kind::object);
    EXPECT_TRUE(
        logged("[LinuxBackend] Exact proof rejected; real compilation required: Exported artifact hash "
               "mismatch: sketch.ino.bin\n"));
    EXPECT_EQ(member(host_receipt(rebuilt), "compileInvoked"), json::Value(true));
    EXPECT_NE(testing::read_file(fs::path(member(rebuilt, "path").as_string()) / "sketch.ino.bin"),
              "another firmware");
}

TEST_F(LinuxWorkerOverHost, AnUploadBuildsOnTheWorkerAndTheCompileCommandReusesItsFirmware) {
    // The worker's flash_args names boot_app0.bin beside the images, where the worker exports it: the
    // worker Core's own path means nothing on this host.
    const fs::path image_tool = m_worker.root / "data/packages/esp32/tools/esp-x32/2511/bin/standin-image";
    std::string script = testing::read_file(image_tool);
    script.replace(script.find("\"$4\" \"$3\" > \"$2/flash_args\""), 4, "boot_app0.bin");
    testing::write_file(image_tool, script);
    json::Object upload = compile_args(k_sketch, 1);
    // A port that passes the port rules (a pseudo-terminal the user added); nothing behind it is ever asked.
    testing::PtyPair board;
    ASSERT_TRUE(m_named_ports.add(board.name(), {}));
    upload.set("port", board.name());
    const json::Value answer = m_page->call(1, "upload_sketch", upload);
    EXPECT_TRUE(logged("[INFO] Build backend: linux-worker-v1 (opt-in, official Arduino CLI)\n"))
        << backend_lines();
    // The worker's firmware passed the upload's gates; the fixture Core has no upload recipe, so the
    // transport is where the upload stops.
    EXPECT_TRUE(logged("[INFO] Upload artifact manifest revalidated before transport.\n"));
    EXPECT_EQ(member(answer, "ok"), json::Value(false)) << json::write(answer);
    EXPECT_TRUE(member(answer, "error").as_string().starts_with("Upload failed: [ZARN] Upload transport: "))
        << json::write(answer);

    // The compile command remembers what the upload's worker build proved.
    const json::Value reused = compile(k_sketch, 2);
    ASSERT_EQ(reused.kind(), json::Kind::object);
    expect_exact_reuse(reused);
}

TEST_F(LinuxWorkerOverHost, ACancelledWorkerCompileFailsAndLeavesNoWorkerProcess) {
    m_page->send(1, "compile_sketch", compile_args(k_hanging_sketch, 1));
    // The stand-in compiler of the sketch's object runs (and sleeps) inside the sandbox.
    std::vector<pid_t> run;
    ASSERT_TRUE(testing::eventually(
        [&] {
            run = own_worker_processes();
            return !own_processes_with("/lab/product-builds/").empty() &&
                   !own_processes_with("sketch.ino.cpp.o").empty();
        },
        std::chrono::minutes(2)))
        << "the worker never reached the compiler";
    json::Object cancel;
    cancel.set("runId", run_id(1));
    const json::Value cancelled = m_page->call(2, "cancel_foreground_build", cancel);
    EXPECT_EQ(member(cancelled, "ok"), json::Value(true)) << json::write(cancelled);
    const json::Value answer = m_page->answer(1);
    EXPECT_EQ(member(answer, "ok"), json::Value(false));
    EXPECT_NE(member(answer, "error").as_string().find("ZARN_BUILD_CANCELED"), std::string::npos)
        << json::write(answer);
    EXPECT_TRUE(logged("[LinuxBackend] Cancellation sent to worker: true\n"));
    // Also a process of the run that lost its parent to the cancel: it is no descendant any more.
    const auto run_ended = [&] {
        return own_worker_processes().empty() && std::ranges::none_of(run, testing::process_alive);
    };
    EXPECT_TRUE(testing::eventually(run_ended, std::chrono::seconds(30))) << fmt::format("{}", fmt::join(run, " "));
}

TEST_F(LinuxWorkerOverHost, ACompileErrorOnTheWorkerFailsTheCompileWithoutANativeRetry) {
    const json::Value answer = m_page->call(
        1, "compile_sketch", compile_args("void setup() {}\nvoid loop() { standin_error(); }\n", 1));
    EXPECT_EQ(member(answer, "ok"), json::Value(false));
    const std::string error = member(answer, "error").as_string();
    EXPECT_NE(error.find("Linux worker compile failed (no native retry): "), std::string::npos) << error;
    EXPECT_NE(error.find("error: stand-in compile error"), std::string::npos) << error;
    EXPECT_FALSE(logged("Build backend: linux-worker-v1"));
}

TEST_F(LinuxWorkerOverHost, AWorkerThatCannotTakeTheBuildLeavesItToTheNativeCompile) {
    // The Docker client itself on contexts of a private configuration; no daemon listens at the local
    // context's socket, so the worker's container cannot be found running.
    ZARN_REQUIRE_TOOL("docker");
    const fs::path client = testing::find_tool("docker");
    const testing::ScopedEnvironment docker_config("DOCKER_CONFIG", (m_temp / "docker-config").string());
    const auto docker = [&](std::string_view context, std::string_view endpoint) {
        const testing::FinishedRun created = testing::run_to_end(
            client, {"context", "create", std::string(context), "--docker", fmt::format("host={}", endpoint)},
            {});
        EXPECT_EQ(created.exit_code, 0) << created.standard_error;
        return std::vector<std::pair<std::string, std::string>>{
            {"dockerPath", client.string()}, {"transport", "docker"}, {"context", std::string(context)}};
    };
    struct Row {
        std::string name;
        std::vector<std::pair<std::string, std::string>> launcher;
        std::function<void(const fs::path&)> spoil;
        std::string line;
    };
    const std::vector<Row> rows = {
        {"both launcher names",
         {{"dockerPath", "/usr/bin/bwrap"}, {"launcherPath", "/usr/bin/bwrap"}},
         [](const fs::path&) {},
         "[LinuxBackend] Invalid opt-in config; native fallback before compilation.\n"},
        {"remote docker endpoint", docker("zarn-remote", "tcp://10.0.0.2:2375"), [](const fs::path&) {},
         "[LinuxBackend] Native fallback before compilation: Remote Docker endpoint is not allowed ("},
        {"docker worker stopped",
         docker("zarn-local", fmt::format("unix://{}", (m_temp / "no-daemon.sock").string())),
         [](const fs::path&) {},
         "[LinuxBackend] Native fallback before compilation: Optional local worker is not running ("},
        {"another compiler release",
         {{"dockerPath", "/usr/bin/bwrap"}},
         [](const fs::path& worker) {
             const fs::path compiler =
                 worker / "data/packages/esp32/tools/esp-x32/2511/bin/xtensa-esp32-elf-g++";
             const std::string script = testing::read_file(compiler);
             testing::write_file(compiler,
                                 "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'g++ 15.0.0'; exit 0; }\n" +
                                     script.substr(script.find('\n') + 1));
         },
         "[LinuxBackend] Pre-compile verification rejected worker; native fallback: \"Host and worker "
         "compiler "
         "releases differ\"\n"},
        {"no installation",
         {{"dockerPath", "/usr/bin/bwrap"}},
         [](const fs::path& worker) { fs::remove(worker / "bin" / "arduino-cli"); },
         "[LinuxBackend] Native fallback before compilation: Local worker installation unavailable ("},
    };
    int run = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_page->events.clear();
        configure(row.launcher);
        row.spoil(m_worker.root);
        const json::Value built = compile(fmt::format("{}// {}\n", k_sketch, row.name), run++);
        ASSERT_EQ(built.kind(), json::Kind::object);
        EXPECT_TRUE(logged(row.line)) << backend_lines();
        EXPECT_EQ(member(built, "log").as_string().find("Build backend: linux-worker-v1"), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(fs::path(member(built, "path").as_string()) / "flash_args"));
    }
}

}  // namespace
}  // namespace zarn::app::compile
