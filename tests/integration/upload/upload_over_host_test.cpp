// upload_sketch behind a real loopback host, spoken to as the page does: the sketch is compiled with our
// arduino-cli on the packaged AVR toolchain, gated, and written by avrdude to the virtual Uno, whose
// serial monitor then shows what the new sketch prints.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/accel/compile_state/prewarm_hotset.hpp"
#include "app/boards/package/board_import.hpp"
#include "app/boards/package/board_package_fixture.hpp"
#include "app/boards/passport/board_success_history.hpp"

#include "app/compile/compile_command/compile_command.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/compile/locked_rebuild/locked_rebuild.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/projects/history/kept_stores.hpp"
#include "app/projects/last_working_version/dependency_tree.hpp"
#include "app/projects/last_working_version/version_commands.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "app/shell/asset_table.hpp"
#include "app/upload/firmware_restore/firmware_restore.hpp"
#include "app/upload/serial_monitor/serial_monitor_commands.hpp"
#include "app/upload/upload_commands/upload_commands.hpp"
#include "app/upload/upload_run/upload_request.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/processes/foreground_builds.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/uploader/upload_transport.hpp"
#include "platform/fs/content_digest_store.hpp"
#include "platform/fs/file_access.hpp"
#include "tests/support/loopback_page.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/virtual_uno.hpp"

namespace zarn::app::upload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarn::testing::arguments;
using zarn::testing::NoFacilities;
using zarn::testing::Page;

constexpr std::string_view k_uno = "arduino:avr:uno";
constexpr std::string_view k_token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view k_hello_sketch =
    "void setup() { Serial.begin(115200); Serial.println(\"main road hello\"); }\n"
    "void loop() { delay(500); Serial.println(\"tick\"); }\n";
// About 24 KB of flash: avrdude needs several seconds to write it, time enough to stop it midway.
constexpr std::string_view k_big_sketch =
    "const char big[24000] PROGMEM = {1, 2, 3};\n"
    "void setup() { Serial.begin(115200); Serial.println((int)pgm_read_byte(&big[millis() % 24000])); }\n"
    "void loop() {}\n";

// One toolchain root for the suite: the packaged AVR platform and our arduino-cli, whose temporary files
// stay in its box's own /tmp.
class Toolchain {
public:
    Toolchain() {
        auto sysroot = engine::sysroot::initialize_sysroot(m_temp / "sysroot", "zarn");
        EXPECT_TRUE(sysroot.has_value());
        m_sysroot = *sysroot;
        m_root = sysroot->root;
        fs::copy(testing::avr_fixture_root() / "packages", m_root / "packages", fs::copy_options::recursive);
        // A compile waits while the hold file is there, so that a test can act while a sketch compiles.
        // The script, the program it runs and the hold file lie in the toolchain root: the compile's box
        // shows the root and nothing else of the test's.
        const fs::path program = m_root / "bin" / "arduino-cli-program";
        fs::copy_file(::zarn::testing::program_path("arduino-cli"), program);
        testing::write_tree_file(m_root / "bin" / "arduino-cli",
                                 "#!/bin/sh\ncase \" $* \" in *\" compile \"*) while [ -e '" + compile_hold().string() +
                                     "' ]; do sleep 0.05; done;; esac\nexec '" + program.string() + "' \"$@\"\n");
        fs::permissions(m_root / "bin" / "arduino-cli", fs::perms::owner_all);
        // A restore helper that restores nothing: these uploads never need one.
        testing::write_tree_file(m_temp / "helper" / "corvane", "#!/bin/sh\n");
        fs::permissions(m_temp / "helper" / "corvane", fs::perms::owner_all);
        EXPECT_TRUE(
            engine::prebuild_restore::record_prebuild_helper_executable(m_temp / "helper" / "corvane"));
    }
    const fs::path& root() const { return m_root; }
    // The toolchain root as the application holds it, with its content digest store.
    const engine::sysroot::Sysroot& sysroot() const { return m_sysroot; }
    fs::path compile_hold() const { return m_root / "hold-compile"; }

    // As a new process of the same data root finds it: nothing kept in memory, the store read again from
    // the record the last process wrote.
    void restart() {
        projects::history::reset_process_caches();
        m_sysroot.content_digests = std::make_shared<platform::fs::ContentDigestStore>(digest_record());
    }
    fs::path digest_record() const { return m_root / "cache" / "zarn-forge" / "content-digests-v1"; }

private:
    testing::TempDir m_temp;
    engine::sysroot::Sysroot m_sysroot;
    fs::path m_root;
};

// The processes still naming `port` on their command line (an avrdude writing it), by pid; the virtual
// board behind the port is none of them.
std::map<pid_t, std::string> writers_of(const std::string& port) {
    std::map<pid_t, std::string> found;
    for (const pid_t pid : testing::processes_naming(port)) {
        std::string text = testing::command_line_of(pid);
        if (!text.starts_with(testing::vuno_program().string())) {
            found.emplace(pid, std::move(text));
        }
    }
    return found;
}

std::vector<std::string> processes_using(const std::string& port) {
    std::vector<std::string> found;
    for (auto& [pid, text] : writers_of(port)) {
        found.push_back(std::move(text));
    }
    return found;
}

std::string error_of(const json::Value& answer) {
    const json::Object& object = answer.as_object();
    return object.find("ok")->as_bool() ? std::string("<success>") : object.find("error")->as_string();
}

std::string result_of(const json::Value& answer) {
    const json::Object& object = answer.as_object();
    EXPECT_TRUE(object.find("ok")->as_bool()) << json::write(answer);
    return object.find("ok")->as_bool() ? object.find("result")->as_string() : std::string();
}

class UploadOverHost : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    static void SetUpTestSuite() { s_toolchain = new Toolchain(); }
    static void TearDownTestSuite() {
        delete s_toolchain;
        s_toolchain = nullptr;
    }

    void SetUp() override {
        if (testing::vuno_program().empty()) {
            GTEST_SKIP() << "vuno not built";
        }
        context.paths.toolchain_root = []() -> Result<fs::path> { return s_toolchain->root(); };
        fs::create_directories(temp / "tmp");
        m_serial = serial_command_bodies({monitor, serial_operation, named_ports});
        m_upload = upload_command_bodies(
            {serial_operation, named_ports, project_sources, m_compile_services, std::string(k_token)});
        m_compile = compile::compile_command_bodies(m_compile_services, project_sources);
        m_versions = projects::last_working_version::last_working_version_command_bodies();
        m_restore = firmware_restore_command_bodies(serial_operation, named_ports);
        m_rebuild = compile::locked_rebuild_command_bodies(m_compile_services);
        m_bodies = dispatch::merge_command_bodies({&m_serial, &m_upload, &m_compile, &m_versions, &m_restore,
                                                   &m_rebuild, &compile::command_bodies()});
        m_dispatcher.emplace(context, m_bodies);
        auto host = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
        ASSERT_TRUE(host) << host.error().message;
        m_host = std::move(*host);
        context.emit_event = [this](std::string_view event, json::Value payload) {
            m_host->emit(event, std::move(payload));
        };
        context.emit_paced_event = [this](std::string_view event, json::Value payload,
                                          std::function<void()> written) {
            m_host->emit_paced(event, std::move(payload), std::move(written));
        };
        m_host->serve(*m_dispatcher, m_facilities);
        page.emplace(*m_host);
    }
    void TearDown() override {
        page.reset();
        if (m_host) {
            m_host->stop();
        }
    }

    static json::Object upload(std::string_view code, std::string_view run_id, const std::string& port) {
        return arguments({{"code", code}, {"fqbn", k_uno}, {"runId", run_id}, {"port", port}});
    }

    // Starts an upload of the big sketch and answers once avrdude writes the port and the run holds it:
    // the transport reads the uploader's output only once it registered it with the run's cancel.
    void start_big_upload(int id, std::string_view run_id, const std::string& port) {
        page->send(id, "upload_sketch", upload(k_big_sketch, run_id, port));
        page->read_until([&] { return page->build_log().find(" first output: ") != std::string::npos; });
        ASSERT_TRUE(testing::eventually([&] { return !processes_using(port).empty(); }, 60s));
    }

    // A board whose port is the link `link`, with vuno's `faults`.
    std::unique_ptr<testing::VirtualUno> board_at(const fs::path& link, std::vector<std::string> faults = {}) {
        testing::VirtualUnoOptions options;
        options.link = link;
        options.faults = std::move(faults);
        auto board = std::make_unique<testing::VirtualUno>(temp / "uart.log", options);
        add_port(link.string());
        return board;
    }

    // Names the board's pseudo-terminal in the port menu, as a user does for a simulator.
    void add_port(const std::string& port) {
        EXPECT_EQ(error_of(page->call(m_add_id++, "add_serial_port", arguments({{"port", port}}))), "<success>");
    }

    // After an upload ended: nothing writes the port any more and the serial operation lock is free.
    void expect_port_released(const std::string& port) {
        EXPECT_TRUE(testing::eventually([&] { return processes_using(port).empty(); }, 5s))
            << processes_using(port).front();
        EXPECT_TRUE(engine::processes::try_acquire_serial_operation_lock(serial_operation));
    }

    static inline Toolchain* s_toolchain = nullptr;
    engine::processes::MonitorState monitor;
    engine::processes::SerialOperationLock serial_operation;
    NamedSerialPorts named_ports;
    projects::ProjectSourceLock project_sources;
    std::optional<Page> page;

private:
    int m_add_id = 9000;
    dispatch::CommandBodies m_serial;
    dispatch::CommandBodies m_upload;
    compile::CompileServices m_compile_services{
        []() -> Result<engine::sysroot::Sysroot> { return s_toolchain->sysroot(); }};
    dispatch::CommandBodies m_compile;
    dispatch::CommandBodies m_versions;
    dispatch::CommandBodies m_restore;
    dispatch::CommandBodies m_rebuild;
    dispatch::CommandBodies m_bodies;
    std::optional<dispatch::Dispatcher> m_dispatcher;
    NoFacilities m_facilities;
    std::unique_ptr<shell::LoopbackHost> m_host;
};

// The main road of the product: upload a sketch, then watch what it prints.
TEST_F(UploadOverHost, MainRoadUploadsToTheVirtualUnoAndTheMonitorShowsTheNewSketch) {
    testing::VirtualUno board(temp / "uart.log");
    add_port(board.port());
    json::Object first = upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000001", board.port());
    first.set("structuredResult", true);
    const auto parsed = json::parse(result_of(page->call(1, "upload_sketch", first)));
    ASSERT_TRUE(parsed);
    const json::Object& result = parsed->as_object();
    EXPECT_EQ(result.find("kind")->as_string(), "zarn-upload-result");
    EXPECT_EQ(result.find("schemaVersion")->as_u64(), 1u);
    EXPECT_TRUE(result.find("success")->as_bool());
    EXPECT_EQ(result.find("runId")->as_string(), "6f1c1d2e-0000-4000-8000-000000000001");
    EXPECT_EQ(result.find("fqbn")->as_string(), k_uno);
    EXPECT_TRUE(result.find("baselineId")->is_null());
    EXPECT_TRUE(result.find("baselineFailure")->is_null());
    EXPECT_FALSE(result.find("compileLog")->as_string().empty());
    for (const std::string_view line :
         {"[INFO] Build Engine: zarn-forge/v1 decision=", "[INFO] Upload Profile: release-native",
          "[INFO] Upload artifact manifest revalidated before transport.\n",
          "[Timing] Upload request total: "}) {
        EXPECT_NE(page->build_log().find(line), std::string::npos) << line << "\n" << page->build_log();
    }
    // The build phase's log is kept for compile feedback; the transport is no part of it.
    {
        auto feedback = context.feedback->records.lock();
        ASSERT_EQ(feedback->size(), 1u);
        EXPECT_EQ(feedback->front().run_id, "6f1c1d2e-0000-4000-8000-000000000001");
        EXPECT_EQ(feedback->front().outcome, "success");
        EXPECT_NE(feedback->front().log.find("[INFO] Build Engine: zarn-forge/v1 decision="),
                  std::string::npos);
        EXPECT_EQ(feedback->front().log.find("revalidated before transport"), std::string::npos);
    }

    EXPECT_EQ(
        error_of(page->call(2, "open_serial_monitor", arguments({{"port", board.port()}, {"baud", 115200}}))),
        "<success>");
    page->wait_for_serial_text("main road hello\r\n");
    // The open monitor owns the port: an upload is refused before anything is compiled.
    const std::size_t log_before = page->build_log().size();
    EXPECT_EQ(
        error_of(page->call(3, "upload_sketch",
                            upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000002", board.port()))),
        k_upload_port_busy_text);
    EXPECT_EQ(page->build_log().size(), log_before);
    EXPECT_EQ(error_of(page->call(4, "close_serial_monitor", {})), "<success>");

    // Once closed, the next upload goes through; without structuredResult it answers the transport log.
    const std::string plain = result_of(page->call(
        5, "upload_sketch", upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000003", board.port())));
    EXPECT_FALSE(plain.starts_with("{")) << plain;
    // The refused upload built nothing and left no record.
    EXPECT_EQ(context.feedback->records.lock()->size(), 2u);
}

// A library the user put into the data root's "libraries" folder serves the upload as it serves the compile.
TEST_F(UploadOverHost, ASketchUsingAUserLibraryCompilesAndUploads) {
    const fs::path library = s_toolchain->root() / "libraries" / "Greeter";
    testing::write_tree_file(library / "library.properties",
                             "name=Greeter\nversion=1.0.0\narchitectures=*\n");
    testing::write_tree_file(library / "src" / "Greeter.h", "#pragma once\nvoid greet();\n");
    testing::write_tree_file(library / "src" / "Greeter.cpp",
                             "#include <Arduino.h>\n#include \"Greeter.h\"\n"
                             "void greet() { Serial.println(\"greetings from a user library\"); }\n");
    const std::string sketch =
        "#include <Greeter.h>\nvoid setup() { Serial.begin(115200); greet(); }\nvoid loop() {}\n";
    const json::Value compiled = page->call(
        1, "compile_sketch",
        arguments({{"code", sketch}, {"fqbn", k_uno}, {"runId", "6f1c1d2e-0000-4000-8000-000000000021"}}));
    EXPECT_EQ(error_of(compiled), "<success>");

    testing::VirtualUno board(temp / "uart.log");

    add_port(board.port());
    EXPECT_EQ(error_of(page->call(2, "upload_sketch",
                                  upload(sketch, "6f1c1d2e-0000-4000-8000-000000000022", board.port()))),
              "<success>")
        << page->build_log();
    EXPECT_EQ(
        error_of(page->call(3, "open_serial_monitor", arguments({{"port", board.port()}, {"baud", 115200}}))),
        "<success>");
    page->wait_for_serial_text("greetings from a user library\r\n");
    EXPECT_EQ(error_of(page->call(4, "close_serial_monitor", {})), "<success>");
    fs::remove_all(library);
}

// The first upload after a restart takes the content digests the last process's compile kept: the
// dependency proof of its build reads no large core header again.
TEST_F(UploadOverHost, TheFirstUploadAfterARestartReadsNoFileTheLastCompileKept) {
    const fs::path core =
        *fs::directory_iterator(s_toolchain->root() / "packages" / "arduino" / "hardware" / "avr");
    const fs::path header = core / "cores" / "arduino" / "ZarnBulky.h";
    const std::string filler(16 * 1024 * 1024, 'x');
    testing::write_tree_file(header, "#pragma once\n/*" + filler + "*/\ninline int bulky() { return 7; }\n");
    // A digest is kept only for a file that had settled before it was read.
    ASSERT_TRUE(testing::eventually(
        [&] {
            struct stat status {};
            return ::stat(header.c_str(), &status) == 0 &&
                   platform::fs::file_clock_now().tv_sec > status.st_ctim.tv_sec + 2;
        },
        10s));
    const std::string sketch =
        "#include <ZarnBulky.h>\nvoid setup() { Serial.begin(115200); Serial.println(bulky()); }\n"
        "void loop() {}\n";
    fs::remove(s_toolchain->digest_record());
    EXPECT_EQ(error_of(page->call(1, "compile_sketch",
                                  arguments({{"code", sketch},
                                             {"fqbn", k_uno},
                                             {"runId", "6f1c1d2e-0000-4000-8000-000000000061"}}))),
              "<success>");
    // The compile writes the record once it answered.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(s_toolchain->digest_record()); }, 30s));

    s_toolchain->restart();
    testing::VirtualUno board(temp / "uart.log");
    add_port(board.port());
    const std::uint64_t read_before = testing::bytes_read_by_this_process();
    EXPECT_EQ(error_of(page->call(2, "upload_sketch",
                                  upload(sketch, "6f1c1d2e-0000-4000-8000-000000000062", board.port()))),
              "<success>")
        << page->build_log();
    EXPECT_LT(testing::bytes_read_by_this_process() - read_before, filler.size() / 2)
        << "the header was read again";
    fs::remove(header);
}

// A sketch of an imported board package uses the package's own library on the real board.
TEST_F(UploadOverHost, AnImportedBoardPackageUploadsWithItsBundledLibrary) {
    ZARN_REQUIRE_TOOL("python3");
    context.paths.data_root = []() -> Result<fs::path> { return s_toolchain->root(); };
    app::boards::package::testing::write_board_package(temp / "package");
    app::boards::package::testing::zip_board_package(temp / "package", temp / "zarn-uno.zip");
    const auto imported = app::boards::package::import_board_archive(
        {temp / "desktop/Zarn/boards", s_toolchain->root()}, temp / "zarn-uno.zip", std::nullopt);
    ASSERT_TRUE(imported) << imported.error().message;
    const std::string sketch =
        "#include <ZarnBlink.h>\nvoid setup() { Serial.begin(115200); Serial.println(ZARN_BLINK_MS); }\n"
        "void loop() {}\n";
    testing::VirtualUno board(temp / "uart.log");
    add_port(board.port());
    json::Object request = upload(sketch, "6f1c1d2e-0000-4000-8000-000000000031", board.port());
    request.set("boardPackageId", "zarn-uno");
    EXPECT_EQ(error_of(page->call(1, "upload_sketch", request)), "<success>") << page->build_log();
    // Both the compile and the upload are remembered for the board.
    const auto history = app::boards::passport::load_board_success_history(temp / "desktop");
    ASSERT_EQ(history.size(), 2U);
    EXPECT_EQ(history[0].board_package_id, "zarn-uno");
    EXPECT_EQ(history[1].operation, records::BoardSuccessOperation::upload);
    EXPECT_EQ(
        error_of(page->call(2, "open_serial_monitor", arguments({{"port", board.port()}, {"baud", 115200}}))),
        "<success>");
    page->wait_for_serial_text("250\r\n");
    EXPECT_EQ(error_of(page->call(3, "close_serial_monitor", {})), "<success>");
    fs::remove_all(s_toolchain->root() / "board-package-libraries");
}

// Only the user's own firmware proves the board: an instrumented upload (a debug or trace run, sent without
// the memory probe) records no board success, yet is still a hot-set event with its timing lines.
TEST_F(UploadOverHost, OnlyAnUploadWithTheMemoryProbeCountsAsTheBoardsSuccess) {
    testing::VirtualUno board(temp / "uart.log");
    add_port(board.port());
    const auto upload_events = [] {
        const auto hotset = accel::load_hotset_state(s_toolchain->root());
        return std::ranges::count_if(hotset.events, [](const auto& event) { return event.source == "upload"; });
    };
    const auto success_records = [this] {
        return std::ranges::count_if(page->events,
                                     [](const auto& event) { return event.first == "board-success-history-changed"; });
    };
    const struct {
        const char* name;
        std::optional<bool> probe_memory;
        long records;  // one for the compile, one for the upload
    } rows[] = {{"probeMemory false", false, 0}, {"probeMemory absent", std::nullopt, 2}, {"probeMemory true", true, 2}};
    int id = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t log_before = page->build_log().size();
        const long records_before = success_records();
        const long events_before = upload_events();
        json::Object request = upload(k_hello_sketch, fmt::format("6f1c1d2e-0000-4000-8000-0000000006{:02}", id), board.port());
        if (row.probe_memory) {
            request.set("probeMemory", *row.probe_memory);
        }
        EXPECT_EQ(error_of(page->call(id++, "upload_sketch", request)), "<success>") << page->build_log().substr(log_before);
        EXPECT_EQ(success_records() - records_before, row.records);
        EXPECT_EQ(upload_events() - events_before, 1);
        for (const std::string_view line : {"[Timing] Upload transport phase: ", "[Timing] Upload request total: "}) {
            EXPECT_NE(page->build_log().find(line, log_before), std::string::npos) << line;
        }
    }
    EXPECT_EQ(app::boards::passport::load_board_success_history(temp / "desktop").size(), 2U);
}

// An upload that hands over the project keeps it, with the user library and the exact HEX, as the
// project's last working version; a changed firmware byte makes that version unusable.
TEST_F(UploadOverHost, AnUploadWithTheProjectKeepsAVerifiedLastWorkingVersion) {
    const fs::path library = s_toolchain->root() / "libraries" / "Beacon";
    testing::write_tree_file(library / "library.properties", "name=Beacon\nversion=2.1.0\narchitectures=*\n");
    testing::write_tree_file(library / "src" / "Beacon.h", "#pragma once\nvoid beacon();\n");
    testing::write_tree_file(library / "src" / "Beacon.cpp",
                             "#include <Arduino.h>\n#include \"Beacon.h\"\n"
                             "void beacon() { Serial.println(\"beacon\"); }\n");
    const std::string sketch =
        "#include <Beacon.h>\nvoid setup() { Serial.begin(115200); beacon(); }\nvoid loop() {}\n";
    const fs::path project = temp / "Beacon.zarn";
    testing::write_file(project, "{}");
    json::Object capture = arguments({{"projectPath", project.string()},
                                      {"workspaceJson", R"({"blocks":{"languageVersion":0,"blocks":[]}})"},
                                      {"generatedCode", sketch},
                                      {"board", k_uno},
                                      {"boardOptionsJson", "{}"}});
    capture.set("blockCount", json::Value(3));
    testing::VirtualUno board(temp / "uart.log");
    add_port(board.port());
    json::Object request = upload(sketch, "6f1c1d2e-0000-4000-8000-000000000031", board.port());
    request.set("structuredResult", json::Value(true));
    request.set("lastWorkingVersion", json::Value(std::move(capture)));
    const auto answer = json::parse(result_of(page->call(1, "upload_sketch", request)));
    ASSERT_TRUE(answer);
    const json::Value* baseline_id = answer->as_object().find("baselineId");
    ASSERT_FALSE(baseline_id->is_null()) << page->build_log();
    EXPECT_TRUE(answer->as_object().find("baselineFailure")->is_null());
    fs::remove_all(library);

    const auto get = [&](int id) {
        const json::Value reply =
            page->call(id, "get_last_working_version", arguments({{"projectPath", project.string()}}));
        EXPECT_TRUE(reply.as_object().find("ok")->as_bool()) << json::write(reply);
        return *reply.as_object().find("result");
    };
    const json::Value found = get(2);
    ASSERT_FALSE(found.is_null());
    const json::Object& version = found.as_object();
    EXPECT_EQ(version.find("id")->as_string(), baseline_id->as_string());
    const json::Object& resources = version.find("resources")->as_object();
    EXPECT_GT(resources.find("flashUsedBytes")->as_u64(), 0u);
    EXPECT_EQ(resources.find("flashMaxBytes")->as_u64(), 32256u);
    EXPECT_EQ(resources.find("ramMaxBytes")->as_u64(), 2048u);
    // The linker map the build wrote accounts for the same program bytes as the size report.
    const json::Value* linker_map = resources.find("linkerMap");
    ASSERT_TRUE(linker_map && !linker_map->is_null()) << page->build_log();
    EXPECT_EQ(linker_map->as_object().find("programOutputBytes")->as_u64(),
              resources.find("flashUsedBytes")->as_u64());

    const fs::path folder = temp / "desktop" / "last-working-version-v1" /
                            projects::state_stores::compute_project_storage_key(
                                project.string(), projects::state_stores::StorageKeyVariant::drafts) /
                            baseline_id->as_string();
    const json::Array& dependencies = version.find("lock")->as_object().find("dependencies")->as_array();
    ASSERT_EQ(dependencies.size(), 1u);
    const json::Object& dependency = dependencies.front().as_object();
    EXPECT_EQ(dependency.find("name")->as_string(), "Beacon");
    EXPECT_EQ(dependency.find("version")->as_string(), "2.1.0");
    EXPECT_EQ(projects::last_working_version::hash_directory_tree(
                  folder / dependency.find("snapshotPath")->as_string())
                  ->content_sha256,
              dependency.find("contentSha256")->as_string());
    const json::Object& firmware = version.find("firmware")->as_object();
    const fs::path build = folder / firmware.find("buildDirectory")->as_string();
    const json::Array& artifacts = firmware.find("artifacts")->as_array();
    ASSERT_EQ(artifacts.size(), 1u);
    const fs::path hex = build / artifacts.front().as_object().find("path")->as_string();
    EXPECT_EQ(hex.extension(), ".hex");
    EXPECT_EQ(hash::sha256_hex(testing::read_file(hex)),
              artifacts.front().as_object().find("sha256")->as_string());
    EXPECT_EQ(hash::sha256_hex(testing::read_file(folder / firmware.find("manifestPath")->as_string())),
              firmware.find("manifestSha256")->as_string());
    EXPECT_EQ(hash::sha256_hex(testing::read_file(folder / "zarn.lock")),
              version.find("lock")->as_object().find("sha256")->as_string());

    // The library is gone from the data root: the locked rebuild builds with its snapshot alone and makes
    // the very same HEX.
    const auto rebuilt = json::parse(result_of(page->call(20, "rebuild_last_working_version_locked",
                                                          arguments({{"projectPath", project.string()}}))));
    ASSERT_TRUE(rebuilt) << page->build_log();
    const json::Object& rebuild = rebuilt->as_object();
    EXPECT_EQ(rebuild.find("status")->as_string(), "passed");
    EXPECT_FALSE(rebuild.find("globalLibrariesUsed")->as_bool());
    EXPECT_EQ(rebuild.find("dependencyCount")->as_u64(), 1u);
    EXPECT_EQ(rebuild.find("lockSha256")->as_string(),
              version.find("lock")->as_object().find("sha256")->as_string());
    const fs::path rebuilt_hex = fs::path(rebuild.find("buildPath")->as_string()) / hex.filename();
    EXPECT_EQ(testing::read_file(rebuilt_hex), testing::read_file(hex));
    const auto& messages = page->progress_messages();
    EXPECT_TRUE(std::ranges::any_of(
        messages, [](const std::string& message) { return message.starts_with("锁定依赖复编译 · "); }));

    // A version recorded in another environment is refused before anything is built.
    const std::string baseline = testing::read_file(folder / "baseline.json");
    const std::string cli = version.find("environment")->as_object().find("arduinoCliVersion")->as_string();
    const struct {
        std::string_view key;
        std::string_view value;
        std::string error;
    } refusals[] = {
        {"arduinoCliVersion", "0.0.1",
         fmt::format("锁定依赖复编译已阻止：Arduino CLI 已变化（记录：0.0.1；当前：{}）", cli)},
        {"toolchainKey", "changed",
         "锁定依赖复编译已阻止：Core、工具链或板卡配置内容已经变化。请先恢复对应环境，"
         "不能用当前全局环境冒充原基线。"},
        {"compileProfile", "Release", "锁定依赖复编译已阻止：记录的编译档案不受支持 Release"},
        // This host holds no qualification of the board: Forge grants it no fast profile.
        {"compileProfile", "quick-fast",
         "锁定依赖复编译已阻止：记录使用快速档案，但当前目标没有该操作与档位对应的 Zarn Forge "
         "资格（[\"unverified-core-version\"]）。请恢复原环境或改用已验证的可用版本固件。"},
    };
    int call_id = 21;
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.key);
        json::Value changed = *json::parse(baseline);
        changed.as_object().find("environment")->as_object().set(std::string(refusal.key), refusal.value);
        testing::write_file(folder / "baseline.json", json::write(changed));
        EXPECT_EQ(error_of(page->call(call_id++, "rebuild_last_working_version_locked",
                                      arguments({{"projectPath", project.string()}}))),
                  refusal.error);
    }
    testing::write_file(folder / "baseline.json", baseline);

    // The version knows the Core that built it, so a full restore runs: it puts the library back from its
    // snapshot.
    EXPECT_EQ(json::write(*version.find("environment")->as_object().find("coreVersion")), R"("1.8.7")")
        << page->build_log();
    context.paths.data_root = []() -> Result<fs::path> { return s_toolchain->root(); };
    const json::Value restored =
        page->call(30, "restore_last_working_dependencies",
                   arguments({{"projectPath", project.string()}, {"currentCoreVersion", "1.8.7"}}));
    ASSERT_TRUE(restored.as_object().find("ok")->as_bool()) << json::write(restored);
    EXPECT_EQ(json::write(*restored.as_object().find("result")->as_object().find("restored")),
              R"(["Beacon"])");
    EXPECT_EQ(projects::last_working_version::hash_directory_tree(library)->content_sha256,
              dependency.find("contentSha256")->as_string());
    fs::remove_all(library);

    // Another sketch, uploaded without the project, replaces the firmware but not the version; the
    // restore writes the kept firmware back, never while the monitor holds the port.
    EXPECT_EQ(
        error_of(page->call(3, "upload_sketch",
                            upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000032", board.port()))),
        "<success>");
    EXPECT_EQ(get(4).as_object().find("id")->as_string(), baseline_id->as_string());
    const auto restore = [&](int id) {
        return page->call(id, "restore_last_working_firmware",
                          arguments({{"projectPath", project.string()}, {"port", board.port()}}));
    };
    const fs::path staging = temp / "tmp" / std::string(k_restore_staging_folder);
    const auto staged_folders = [&] {
        return fs::exists(staging) ? std::distance(fs::directory_iterator(staging), fs::directory_iterator())
                                   : 0;
    };
    EXPECT_EQ(
        error_of(page->call(5, "open_serial_monitor", arguments({{"port", board.port()}, {"baud", 115200}}))),
        "<success>");
    page->wait_for_serial_text("main road hello\r\n");
    EXPECT_EQ(error_of(restore(6)), "恢复固件未开始：另一项串口操作正在进行，请等待其结束后重试");
    EXPECT_EQ(staged_folders(), 0);
    EXPECT_EQ(error_of(page->call(7, "close_serial_monitor", {})), "<success>");
    EXPECT_EQ(error_of(restore(8)), "<success>") << page->build_log();
    EXPECT_EQ(staged_folders(), 0);
    EXPECT_EQ(
        error_of(page->call(9, "open_serial_monitor", arguments({{"port", board.port()}, {"baud", 115200}}))),
        "<success>");
    page->wait_for_serial_text("beacon\r\n");
    EXPECT_EQ(error_of(page->call(10, "close_serial_monitor", {})), "<success>");

    std::string bytes = testing::read_file(hex);
    bytes[3] = bytes[3] == '0' ? '1' : '0';
    testing::write_file(hex, bytes);
    EXPECT_TRUE(get(11).is_null());
    EXPECT_EQ(error_of(restore(12)), "当前工程还没有‘上一个可用版本’");
}

TEST_F(UploadOverHost, PreparationReportsWithoutWritingAndChangedFirmwareIsRebuiltNeverUploaded) {
    for (const std::string& token : {std::string(k_token.substr(1)), std::string(64, 'A'), std::string()}) {
        json::Object args = upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000011", "");
        args.set("qualificationToken", token);
        EXPECT_EQ(error_of(page->call(1, "observe_upload_preparation", args)),
                  k_qualification_unavailable_text);
    }
    json::Object args = upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000012", "");
    args.set("qualificationToken", k_token);
    const auto report = json::parse(result_of(page->call(2, "observe_upload_preparation", args)));
    ASSERT_TRUE(report);
    const json::Object& fields = report->as_object();
    EXPECT_FALSE(fields.find("uploadPerformed")->as_bool());
    EXPECT_EQ(fields.find("profile")->as_string(), "release");
    EXPECT_EQ(fields.find("optimization")->as_string(), "platform-default");
    EXPECT_EQ(
        std::find(page->progress_messages().begin(), page->progress_messages().end(), "Starting Upload..."),
        page->progress_messages().end());

    // One byte of the sealed firmware changes on disk: the build no longer matches its seal, so the
    // upload builds the sketch again and the board gets the rebuilt firmware, never the changed one.
    fs::path firmware;
    for (const fs::directory_entry& entry : fs::directory_iterator(fields.find("path")->as_string())) {
        if (entry.path().extension() == ".hex" &&
            entry.path().string().find("bootloader") == std::string::npos) {
            firmware = entry.path();
        }
    }
    ASSERT_FALSE(firmware.empty());
    const std::string sealed = testing::read_file(firmware);
    std::string changed = sealed;
    changed[changed.size() / 2] = changed[changed.size() / 2] == 'F' ? 'E' : 'F';
    testing::write_tree_file(firmware, changed);

    testing::VirtualUno board(temp / "uart.log");

    add_port(board.port());
    EXPECT_EQ(
        error_of(page->call(3, "upload_sketch",
                            upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000013", board.port()))),
        "<success>");
    EXPECT_NE(page->build_log().find("[DIAG] Exact Match invalidated: build artifact manifest"),
              std::string::npos)
        << page->build_log();
    EXPECT_EQ(testing::read_file(firmware), sealed);
    expect_port_released(board.port());
}

TEST_F(UploadOverHost, CancellingAnUploadKillsTheWriterAndFreesThePortWhileASecondUploadIsRefused) {
    testing::VirtualUno board(temp / "uart.log");
    add_port(board.port());
    start_big_upload(1, "6f1c1d2e-0000-4000-8000-000000000021", board.port());
    EXPECT_EQ(
        error_of(page->call(2, "upload_sketch",
                            upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000022", board.port()))),
        k_upload_port_busy_text);
    // The reply counts the uploader it ended.
    EXPECT_EQ(result_of(page->call(3, "cancel_foreground_build",
                                   arguments({{"runId", "6f1c1d2e-0000-4000-8000-000000000021"}}))),
              "build run 6f1c1d2e-0000-4000-8000-000000000021 cancelled; 1 active process tree(s) terminated "
              "and waited");
    EXPECT_EQ(error_of(page->answer(1)), "Upload canceled by user");
    expect_port_released(board.port());
    // cancel_upload reaches only a firmware restore: with none running it answers null.
    EXPECT_EQ(json::write(page->call(4, "cancel_upload", {})), R"({"id":4,"ok":true,"result":null})");
}

// A board unplugged during an upload (before the bootloader answered, while the flash is written, or
// plugged back in under the same name at once) ends the upload with the disconnect failure: the uploader
// is gone, the port is free, and the next board takes an upload.
TEST_F(UploadOverHost, UnpluggingTheBoardDuringAnUploadEndsItAsDisconnected) {
    enum class Unplug { before_sync, while_writing, and_plug_back };
    const struct {
        const char* name;
        Unplug unplug;
    } cases[] = {{"before sync", Unplug::before_sync},
                 {"while writing", Unplug::while_writing},
                 {"and plug back under the same name", Unplug::and_plug_back}};
    int id = 1;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const fs::path link = temp / fmt::format("ttyACM{}", id);
        auto board = board_at(link);
        const std::string port = link.string();
        const int upload_id = id++;
        const std::size_t log_before = page->build_log().size();
        page->send(upload_id, "upload_sketch",
                   upload(k_big_sketch, fmt::format("6f1c1d2e-0000-4000-8000-0000000001{:02}", upload_id), port));
        if (row.unplug == Unplug::before_sync) {
            page->read_until([&] { return !processes_using(port).empty() || page->has_answer(upload_id); });
        } else {
            page->read_until([&] {
                return page->build_log().find("avrdude: writing ", log_before) != std::string::npos ||
                       page->has_answer(upload_id);
            });
        }
        board.reset();
        // Plugged back in: the same link names a new board's port.
        std::unique_ptr<testing::VirtualUno> back;
        if (row.unplug == Unplug::and_plug_back) {
            back = board_at(link);
        }
        // An uploader left hanging on the vanished port is ended here, or the answer would never come.
        const bool writer_ended = testing::eventually([&] { return writers_of(port).empty(); }, 60s);
        EXPECT_TRUE(writer_ended) << writers_of(port).begin()->second;
        for (const auto& [pid, text] : writers_of(port)) {
            ::kill(pid, SIGKILL);
        }
        EXPECT_EQ(error_of(page->answer(upload_id)), engine::uploader::k_upload_board_disconnected_text)
            << page->build_log();
        // Once writing, avrdude never ends by itself: the watch ended it. Before that it may fail to
        // open the vanished port first.
        if (row.unplug != Unplug::before_sync) {
            EXPECT_NE(page->build_log().find("[WARN] Upload port " + port + " disconnected during the upload",
                                             log_before),
                      std::string::npos);
        }
        expect_port_released(port);
    }
    testing::VirtualUno next(temp / "uart.log");
    add_port(next.port());
    EXPECT_EQ(error_of(page->call(id, "upload_sketch",
                                  upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000199", next.port()))),
              "<success>")
        << page->build_log();
}

// What a board does wrong ends the upload with the cause it is, on the direct route and the Arduino CLI's,
// within seconds of the fault; no uploader is left, and the next upload and the monitor work at once.
TEST_F(UploadOverHost, ABoardsFaultsEndTheUploadWithTheirOwnCauseOnEveryRoute) {
    using Faults = std::vector<std::string>;
    const std::string disconnected(engine::uploader::k_upload_board_disconnected_text);
    const std::string stopped(engine::uploader::k_upload_board_stopped_answering_text);
    const std::string other_chip = std::string(engine::uploader::k_upload_other_chip_text) + "\n";
    const std::string not_answering = std::string(engine::uploader::k_upload_board_not_answering_text) + "\n";
    const struct {
        const char* name;
        std::string_view fqbn;
        Faults faults;
        std::string answer;      // the whole failure, or how it begins
        std::string log_line;    // what the build log says of it
    } rows[] = {
        // The direct rows name no route in their log line: on a loaded machine the direct avrdude can miss
        // its first sync and hand the write to the fallback, which must end with the same cause.
        {"silent during the direct write", k_uno, {"--silent-after", "6000"}, stopped,
         " write stood still for 6s on port "},
        {"silent during the Arduino CLI's write", "arduino:avr:unomini", {"--silent-after", "6000"}, stopped,
         "[WARN] Upload arduino-cli write stood still for 6s on port "},
        {"unplugged during the direct write", k_uno, {"--unplug-after", "6000"}, disconnected,
         " disconnected during the upload; ending "},
        {"unplugged during the Arduino CLI's write", "arduino:avr:unomini", {"--unplug-after", "6000"},
         disconnected, "[INFO] Upload Transport: Arduino CLI compatibility path"},
        {"another chip, on the direct route", k_uno, {"--flip-signature"}, other_chip,
         "expected signature for ATmega328P is 1E 95 0F"},
        {"another chip, on the Arduino CLI's route", "arduino:avr:unomini", {"--flip-signature"}, other_chip,
         "expected signature for ATmega328P is 1E 95 0F"},
        // Out of its reset only after avrdude's first attempt: the second reaches it.
        {"a slow reset", k_uno, {"--reset-delay", "4000"}, "<success>", "attempt 1 of 10: not in sync"},
        // Silent from the first byte on: said at the second unanswered attempt, not after avrdude's tenth.
        {"silent from the start, on the direct route", k_uno, {"--silent-after", "1"}, not_answering,
         "[WARN] Upload direct-avrdude: the board did not answer 2 attempts on port "},
        {"silent from the start, on the Arduino CLI's route", "arduino:avr:unomini", {"--silent-after", "1"},
         not_answering, "[WARN] Upload arduino-cli: the board did not answer 2 attempts on port "},
    };
    int id = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path link = temp / fmt::format("ttyFAULT{}", id);
        auto board = board_at(link, row.faults);
        const std::string port = link.string();
        const int upload_id = id++;
        const std::size_t log_before = page->build_log().size();
        json::Object request = upload(k_big_sketch, fmt::format("6f1c1d2e-0000-4000-8000-0000000002{:02}", upload_id), port);
        request.set("fqbn", row.fqbn);
        page->send(upload_id, "upload_sketch", request);
        const std::string answer = error_of(page->answer(upload_id));
        EXPECT_TRUE(answer.starts_with(row.answer)) << answer << "\n" << page->build_log().substr(log_before);
        EXPECT_NE(page->build_log().find(row.log_line, log_before), std::string::npos)
            << page->build_log().substr(log_before);
        EXPECT_EQ(page->build_log().find("attempt 3 of 10", log_before), std::string::npos)
            << page->build_log().substr(log_before);
        // Another chip stays another chip on every route, and a board that does not answer one that does
        // not answer: nothing is tried a second time.
        if (row.answer == other_chip || row.answer == not_answering) {
            EXPECT_EQ(page->build_log().find("retrying with Arduino CLI", log_before), std::string::npos)
                << page->build_log().substr(log_before);
        }
        expect_port_released(port);
        EXPECT_TRUE(writers_of(port).empty());
        // A board still there answers the next upload at once; a pulled one is replaced by another.
        if (row.answer == disconnected) {
            board.reset();
            board = board_at(link);
        } else if (row.answer == not_answering ||
                   (!row.faults.empty() && row.faults.front() != "--silent-after")) {
            continue;  // the board's fault holds for every upload
        }
        EXPECT_EQ(error_of(page->call(id++, "upload_sketch",
                                      upload(k_hello_sketch, fmt::format("6f1c1d2e-0000-4000-8000-0000000003{:02}", upload_id), port))),
                  "<success>")
            << page->build_log().substr(log_before);
        EXPECT_EQ(error_of(page->call(id++, "open_serial_monitor", arguments({{"port", port}, {"baud", 115200}}))),
                  "<success>");
        page->wait_for_serial_text("main road hello\r\n");
        EXPECT_EQ(error_of(page->call(id++, "close_serial_monitor", {})), "<success>");
    }
}

// A board pulled while its upload still compiles (right after Upload is pressed) is the disconnect, at once:
// the compile is ended for it, and no uploader starts, neither directly nor through the Arduino CLI, on a
// port that is gone.
TEST_F(UploadOverHost, ABoardPulledWhileTheUploadCompilesIsDisconnected) {
    int id = 1;
    for (const std::string_view fqbn : {k_uno, std::string_view("arduino:avr:unomini")}) {
        SCOPED_TRACE(fqbn);
        const fs::path link = temp / fmt::format("ttyCOMPILE{}", id);
        auto board = board_at(link);
        const std::size_t log_before = page->build_log().size();
        // A sketch of its own, so that it is compiled, not taken from a cache; the board goes while the
        // compiler runs.
        json::Object request = upload(fmt::format("int pulled_{} = 1;\n{}", id, k_hello_sketch),
                                      fmt::format("6f1c1d2e-0000-4000-8000-0000000004{:02}", id), link.string());
        request.set("fqbn", fqbn);
        testing::write_file(s_toolchain->compile_hold(), "");
        page->send(id, "upload_sketch", request);
        page->read_until([&] {
            return page->build_log().find("[Timing DIAG] Arduino CLI spawn:", log_before) != std::string::npos ||
                   page->has_answer(id);
        });
        board.reset();
        {
            // The compile stays held: the answer must not wait for it. Let go after a minute all the same,
            // so that a compile nobody ended fails the checks below instead of hanging the test.
            std::jthread release([&](const std::stop_token& stop) {
                std::mutex mutex;
                std::condition_variable_any woken;
                std::unique_lock lock(mutex);
                woken.wait_for(lock, stop, 60s, [] { return false; });
                fs::remove(s_toolchain->compile_hold());
            });
            EXPECT_EQ(error_of(page->answer(id)), engine::uploader::k_upload_board_disconnected_text)
                << page->build_log().substr(log_before);
            EXPECT_TRUE(fs::exists(s_toolchain->compile_hold())) << "the answer waited for the compile";
        }
        const std::string log = page->build_log().substr(log_before);
        EXPECT_EQ(log.find("Upload transport: "), std::string::npos) << log;
        EXPECT_EQ(log.find("Arduino CLI compatibility path"), std::string::npos) << log;
        expect_port_released(link.string());
        ++id;
    }
}

// What changes an attached board's node without a pull (a login manager's ACL or mode change) is no
// disconnect: the upload goes on and succeeds.
TEST_F(UploadOverHost, AModeChangeOfTheBoardsNodeDuringTheWriteIsNoPull) {
    testing::VirtualUno board(temp / "uart.log");
    add_port(board.port());
    page->send(1, "upload_sketch", upload(k_big_sketch, "6f1c1d2e-0000-4000-8000-000000000501", board.port()));
    page->read_until([&] { return page->build_log().find("avrdude: writing ") != std::string::npos || page->has_answer(1); });
    for (const mode_t mode : {0600, 0660, 0620}) {
        ASSERT_EQ(::chmod(board.port().c_str(), mode), 0) << std::strerror(errno);
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(error_of(page->answer(1)), "<success>") << page->build_log();
    EXPECT_EQ(page->build_log().find("disconnected during the upload"), std::string::npos);
}

TEST_F(UploadOverHost, ShutdownDuringAnUploadCancelsItAndWaitsForItsEnd) {
    testing::VirtualUno board(temp / "uart.log");
    add_port(board.port());
    start_big_upload(1, "6f1c1d2e-0000-4000-8000-000000000031", board.port());
    const engine::processes::ForegroundDrainReport drained =
        engine::processes::drain_foreground_builds_for_shutdown(foreground, 15s, blocking_pool);
    EXPECT_EQ(drained.initial_count, 1u);
    EXPECT_FALSE(drained.timed_out);
    EXPECT_EQ(error_of(page->answer(1)), "Upload canceled by user");
    expect_port_released(board.port());
}

TEST_F(UploadOverHost, BadRequestsFailWithTheirTextsAndLeaveNothingHeld) {
    // A port that was listed but is gone by now (a pseudo-terminal's name could be reused by a parallel
    // test).
    const std::string vanished = (temp / "ttyUSB-unplugged").string();

    const std::string not_uuid =
        error_of(page->call(1, "upload_sketch", upload(k_hello_sketch, "not-a-run-id", vanished)));
    EXPECT_NE(not_uuid, "<success>");
    EXPECT_TRUE(engine::processes::try_acquire_serial_operation_lock(serial_operation));

    json::Object long_identity = upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000041", vanished);
    long_identity.set("projectId", std::string(4097, 'p'));
    EXPECT_EQ(error_of(page->call(2, "upload_sketch", long_identity)), k_invalid_project_identity_text);
    json::Object member = upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000042", vanished);
    member.set("expectedMemberIdentity", std::string(64, '0'));
    EXPECT_EQ(error_of(page->call(3, "upload_sketch", member)), k_member_identity_changed_text);

    // A port that avrdude would read as an option is refused before the port or the compiler is touched.
    EXPECT_EQ(error_of(page->call(5, "upload_sketch",
                                  upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000044", "-P"))),
              "Upload port must not begin with \"-\": -P");
    EXPECT_TRUE(engine::processes::try_acquire_serial_operation_lock(serial_operation));

    // The monitor's port rules: a port that is gone, or that is no serial port, is refused before anything
    // is compiled.
    const std::size_t log_before = page->build_log().size();
    const struct {
        std::string port;
        std::string text;
    } refused[] = {
        {vanished, "No serial port at " + vanished},
        {"/dev/ptmx", "/dev/ptmx is not a serial port"},
        {"/dev/null", "/dev/null is not a serial port"},
    };
    int id = 6;
    for (const auto& row : refused) {
        SCOPED_TRACE(row.port);
        EXPECT_EQ(error_of(page->call(id, "upload_sketch",
                                      upload(k_hello_sketch, fmt::format("6f1c1d2e-0000-4000-8000-0000000000{}", 40 + id),
                                             row.port))),
                  row.text);
        ++id;
        // Other programs hold /dev/null and /dev/ptmx open: the lock and the untouched log are what tell.
        EXPECT_TRUE(engine::processes::try_acquire_serial_operation_lock(serial_operation));
    }
    EXPECT_EQ(page->build_log().size(), log_before) << page->build_log().substr(log_before);
}


// The monitored board is pulled and the user uploads to the other one before the page said anything: the
// core gave the lost port's lock back when the port went, not when the page closes the session.
TEST_F(UploadOverHost, AnUploadToAnotherBoardRightAfterTheMonitoredOneVanishedGoesThrough) {
    testing::VirtualUno monitored(temp / "monitored.log");
    add_port(monitored.port());
    testing::VirtualUno other(temp / "other.log");
    add_port(other.port());
    EXPECT_EQ(error_of(page->call(1, "open_serial_monitor",
                                  arguments({{"port", monitored.port()}, {"baud", 115200}}))),
              "<success>");
    monitored.stop();
    page->wait_for_event("serial-disconnected");
    // The page is told the port is lost, for its reconnection; the lost session holds no lock.
    EXPECT_EQ(json::write(page->call(4, "serial_monitor_state", {})),
              fmt::format(R"({{"id":4,"ok":true,"result":{{"port":"{}","baud":115200,"lost":true}}}})",
                          monitored.port()));
    const std::string plain = result_of(page->call(
        2, "upload_sketch", upload(k_hello_sketch, "6f1c1d2e-0000-4000-8000-000000000051", other.port())));
    EXPECT_FALSE(plain.empty()) << page->build_log();
    const auto disconnects = std::ranges::count_if(
        page->events, [](const auto& event) { return event.first == "serial-disconnected"; });
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(error_of(page->call(3, "close_serial_monitor", {})), "<success>");
    expect_port_released(other.port());
}

}  // namespace
}  // namespace zarn::app::upload
