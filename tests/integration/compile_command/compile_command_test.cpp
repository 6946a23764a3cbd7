// "compile_sketch" spoken to over a window's WebSocket as the page does, compiling for a real Uno
// through our arduino-cli and the packaged AVR core: from the blocks' generated sketch to firmware.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <ranges>
#include <regex>

#include <sys/stat.h>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/accel/cache_budget/cache_budget.hpp"
#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "app/accel/compile_state/state_lock.hpp"
#include "app/accel/feedback_submission/feedback_submission.hpp"
#include "app/ai/library_candidates/ai_library_fixture.hpp"
#include "app/ai/library_candidates/candidate_commands.hpp"
#include "app/ai/library_candidates/library_source.hpp"
#include "app/boards/board_commands.hpp"
#include "app/boards/package/board_package_fixture.hpp"
#include "app/compile/board_cache/accel_commands.hpp"
#include "app/compile/board_cache/board_cache.hpp"
#include "app/compile/board_qualification/board_qualification.hpp"
#include "app/compile/compile_command/compile_command.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/compile/target_proof/target_proof.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/native_relink_qualification_fixture.hpp"
#include "app/forge/qualification_store/payload_witness.hpp"
#include "app/libraries/library_commands.hpp"
#include "app/projects/history/kept_stores.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/shell/asset_table.hpp"
#include "app/shell/facilities.hpp"
#include "app/shell/loopback_host.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "engine/build_services/build_box.hpp"
#include "engine/fast_relink/ccache_environment.hpp"
#include "engine/native_relink/avr/dirty_marker.hpp"
#include "engine/native_relink/avr/manifest_commit.hpp"
#include "engine/native_relink/qualification_token.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/processes/build_activity.hpp"
#include "engine/sysroot/board_caches.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/fs/fake_disk.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/board_package_fixture.hpp"
#include "tests/support/esp32_fixture_core.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/loopback_page.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/recorded_bubblewrap.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/simavr_sketch.hpp"
#include "tests/support/sketch_generator.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/virtual_uno.hpp"

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_blink =
    "void setup() { pinMode(13, OUTPUT); }\n"
    "void loop() { digitalWrite(13, !digitalRead(13)); delay(250); }\n";

using zarn::testing::NoFacilities;
using zarn::testing::Page;

engine::fqbn::BoardTarget uno() {
    return engine::fqbn::BoardTarget::decode("arduino:avr:uno").value();
}

std::string run_id(int n) {
    return fmt::format("0f8fad5b-d9cb-469f-a165-{:012d}", n);
}

json::Object compile_args(std::string_view code, std::string_view run) {
    json::Object args;
    args.set("code", code);
    args.set("fqbn", "arduino:avr:uno");
    args.set("runId", run);
    return args;
}

// The compile's result document from a successful answer.
json::Object result_document(const json::Value& message) {
    const json::Object& answer = message.as_object();
    EXPECT_EQ(*answer.find("ok"), json::Value(true)) << json::write(json::Value{answer});
    if (answer.find("ok")->as_bool() != true) {
        return {};
    }
    auto document = json::parse(answer.find("result")->as_string());
    EXPECT_TRUE(document.has_value());
    return document->as_object();
}

std::string error_text(const json::Value& message) {
    const json::Object& answer = message.as_object();
    EXPECT_EQ(*answer.find("ok"), json::Value(false)) << json::write(json::Value{answer});
    const json::Value* error = answer.find("error");
    return error != nullptr && error->kind() == json::Kind::string ? error->as_string() : std::string();
}

// One toolchain root for the suite: the packaged AVR platform and our arduino-cli as the managed CLI.
class CompileSketchOverHost : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = std::make_unique<testing::TempDir>();
        auto sysroot = engine::sysroot::initialize_sysroot(s_root->path() / "root", "");
        ASSERT_TRUE(sysroot) << sysroot.error().message;
        s_sysroot = std::make_unique<engine::sysroot::Sysroot>(*sysroot);
        // Copied, not linked: the toolchain identity sees link counts and change times.
        fs::copy(testing::avr_fixture_root() / "packages", s_sysroot->root / "packages",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Its test build: tests here move the file clock of the compiles they start.
        fs::copy_file(::zarn::testing::test_clock_program_path("arduino-cli"),
                      s_sysroot->root / "bin" / "arduino-cli", fs::copy_options::overwrite_existing);
        // The temporary folder of our arduino-cli and its tools: the suite's own.
        fs::create_directories(s_root->path() / "cli-temp");
        // Put back when the suite ends: the next suite makes its own folders in the usual one.
        s_temp = std::make_unique<testing::ScopedEnvironment>("TMPDIR", (s_root->path() / "cli-temp").string());
        // Portable builds would start this helper from their prebuild hook; release builds never do.
        const fs::path helper = s_root->path() / "helper" / "corvane";
        testing::write_tree_file(helper, "#!/bin/sh\n");
        fs::permissions(helper, fs::perms::owner_all);
        engine::prebuild_restore::record_prebuild_helper_executable(helper);
    }
    static void TearDownTestSuite() {
        s_temp.reset();
        s_sysroot.reset();
        s_root.reset();
    }

    void SetUp() override {
        // Each test starts as a new process would, whether the suite runs one test a process or all in one.
        projects::history::reset_process_caches();
        ASSERT_TRUE(fs::is_directory(testing::avr_fixture_root() / "packages")) << "avr_root fixture missing";
        context.paths.toolchain_root = []() -> Result<fs::path> { return s_sysroot->root; };
        auto host = shell::LoopbackHost::bind(shell::HostConfig{&shell::embedded_asset_table(), {}, {}});
        ASSERT_TRUE(host) << host.error().message;
        m_host = std::move(*host);
        context.emit_event = [host = m_host.get()](std::string_view event, json::Value payload) {
            host->emit(event, std::move(payload));
        };
        m_compile_bodies = compile_command_bodies(m_services, m_sources);
        m_warmups.emplace(context);
        m_cache_bodies = board_cache_command_bodies(m_services, *m_warmups);
        m_qualification_bodies = board_qualification_command_bodies(m_services);
        m_accel_bodies = accel_command_bodies(m_services, *m_warmups);
        m_candidate_bodies = ai::library_candidates::library_candidate_command_bodies(
            m_services.ai_libraries(), [this] { m_services.forget_library_resolutions(); });
        m_bodies = dispatch::merge_command_bodies(
            {&m_compile_bodies, &m_candidate_bodies, &m_cache_bodies, &m_qualification_bodies,
             &m_accel_bodies, &command_bodies(), &boards::command_bodies(), &accel::feedback_command_bodies(),
             &libraries::command_bodies()});
        m_dispatcher.emplace(context, m_bodies);
        m_host->serve(*m_dispatcher, m_facilities);
        m_page.emplace(*m_host);
    }

    void TearDown() override {
        m_page.reset();
        if (m_host) {
            m_host->stop();
        }
    }

    // The texts of the "build-log" events, and the order of every build event's kind.
    std::vector<std::string> build_log() const {
        std::vector<std::string> lines;
        for (const auto& [event, payload] : m_page->events) {
            if (event == "build-log") {
                lines.push_back(payload.as_string());
            }
        }
        return lines;
    }

    // A code-hosting service on 127.0.0.1 whose archive of "o/libs" at "main" is served/libs-main.zip of the
    // test's folder; every code-hosting address of the run points at it.
    std::unique_ptr<platform::http::testing::LoopbackServer> serve_library_repository() {
        platform::http::testing::CannedResponse moved;
        moved.status = 302;
        moved.extra_headers = "Location: /libs-main.zip\r\n";
        auto github = std::make_unique<platform::http::testing::LoopbackServer>(
            std::map<std::string, platform::http::testing::CannedResponse>{
                {"/o/libs/archive/refs/heads/main.zip", moved}},
            temp.path() / "served");
        for (const char* setting : {"ZARN_GITHUB_WEB_BASE", "ZARN_GITHUB_API_BASE", "ZARN_GITHUB_RAW_BASE",
                                    "ZARN_GITHUB_ARCHIVE_BASE", "ZARN_GITEE_BASE"}) {
            environment[setting] = github->base_url();
        }
        return github;
    }

    // The board's part of our CLI's build cache, which the boxes of the board's compiles may write.
    static fs::path board_build_cache(const engine::sysroot::BoardCacheName& board = {"arduino", "avr", "uno"}) {
        const fs::path folder =
            *engine::sysroot::board_cache_part(engine::sysroot::main_build_cache_folder(s_sysroot->root), board);
        fs::create_directories(folder);
        return folder;
    }

    // Where the fixture ESP32 core's tools log their calls: the board's build cache.
    static fs::path esp32_calls_folder() {
        return board_build_cache({"esp32", "esp32", "esp32c6"});
    }

    // The suite's held boxes, put back when it ends: a test that starts as a new process gives the
    // toolchain root a new set, which holds no box yet.
    struct SuiteBoxes {
        std::shared_ptr<platform::process::HeldBoxes> boxes = s_sysroot->held_boxes;
        SuiteBoxes() = default;
        SuiteBoxes(const SuiteBoxes&) = delete;
        SuiteBoxes& operator=(const SuiteBoxes&) = delete;
        ~SuiteBoxes() { s_sysroot->held_boxes = boxes; }
    };

    static std::size_t position(const std::vector<std::string>& lines, std::string_view prefix) {
        return static_cast<std::size_t>(
            std::ranges::find_if(lines, [&](const std::string& line) { return line.starts_with(prefix); }) -
            lines.begin());
    }

    static std::unique_ptr<testing::TempDir> s_root;
    static std::unique_ptr<testing::ScopedEnvironment> s_temp;
    static std::unique_ptr<engine::sysroot::Sysroot> s_sysroot;
    CompileServices m_services{[]() -> Result<engine::sysroot::Sysroot> { return *s_sysroot; }};
    projects::ProjectSourceLock m_sources;
    dispatch::CommandBodies m_compile_bodies;
    std::optional<BoardWarmups> m_warmups;
    dispatch::CommandBodies m_cache_bodies;
    dispatch::CommandBodies m_qualification_bodies;
    dispatch::CommandBodies m_accel_bodies;
    dispatch::CommandBodies m_candidate_bodies;
    dispatch::CommandBodies m_bodies;
    NoFacilities m_facilities;
    std::unique_ptr<shell::LoopbackHost> m_host;
    std::optional<dispatch::Dispatcher> m_dispatcher;
    std::optional<Page> m_page;
};

// An open qualification compile of a NativeRelink board: the qualification token of this process.
constexpr std::string_view k_qualification_token =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A qualification session: the token is in the environment before the suite starts anything, as the
// process's first read fixes it (a session ignores the page's warm-ups, so the other suites run without).
class QualificationCompileOverHost : public CompileSketchOverHost {
protected:
    static void SetUpTestSuite() {
        ::setenv("ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN", k_qualification_token.data(), 1);
        CompileSketchOverHost::SetUpTestSuite();
    }
    void SetUp() override {
        // Only where one process runs the suites one after another and an earlier one read it first.
        if (engine::native_relink::qualification_token() != std::string(k_qualification_token)) {
            GTEST_SKIP() << "an earlier suite of this process read its qualification token";
        }
        // The qualifications an earlier test of this process recorded would route this one's builds: a
        // new process starts from a toolchain root of its own.
        if (s_root_used) {
            TearDownTestSuite();
            CompileSketchOverHost::SetUpTestSuite();
        }
        s_root_used = true;
        CompileSketchOverHost::SetUp();
    }

private:
    static inline bool s_root_used = false;
};

std::unique_ptr<testing::TempDir> CompileSketchOverHost::s_root;
std::unique_ptr<testing::ScopedEnvironment> CompileSketchOverHost::s_temp;
std::unique_ptr<engine::sysroot::Sysroot> CompileSketchOverHost::s_sysroot;

TEST_F(CompileSketchOverHost, GeneratedSketchCompilesToFirmwareAndAnIdenticalCallReusesIt) {
    ZARN_REQUIRE_TOOL("node");
    const testing::GeneratedSketch sketch =
        testing::generate_uno_sketch(temp.path() / "generator", R"({"blocks": {
        "languageVersion": 0, "blocks": [{"type": "serial_print", "id": "printBlock",
        "inputs": {"MSG": {"block": {"type": "text", "id": "textBlock", "fields": {"TEXT": "hi"}}}}}]}})");
    json::Object args = compile_args(sketch.code, run_id(1));
    args.set("sourceMapJson", sketch.source_map);
    args.set("workspaceFingerprint", "workspace-1");

    const json::Value first_answer = m_page->call(1, "compile_sketch", args);
    const json::Object first = result_document(first_answer);
    ASSERT_FALSE(first.empty());
    // The board the build ran for, exactly these members in byte order; the Core version is the
    // installed platform's version folder.
    const fs::path platforms = s_sysroot->root / "packages" / "arduino" / "hardware" / "avr";
    const std::string core_version = fs::directory_iterator(platforms)->path().filename().string();
    EXPECT_NE(first_answer.as_object().find("result")->as_string().find(
                  R"("resourceBoardIdentity":{"coreVersion":")" + core_version +
                  R"(","fCpu":"16000000L","fqbn":"arduino:avr:uno","mcu":"atmega328p","options":{},)"
                  R"("variant":"standard"},)"),
              std::string::npos)
        << json::write(*first.find("resourceBoardIdentity"));
    const fs::path build = first.find("path")->as_string();
    std::vector<std::string> artifacts;
    for (const json::Value& artifact : first.find("artifacts")->as_array()) {
        artifacts.push_back(artifact.as_string());
    }
    const std::string hex = (build / (build.filename().string() + ".ino.hex")).string();
    EXPECT_TRUE(std::ranges::find(artifacts, hex) != artifacts.end())
        << json::write(*first.find("artifacts"));
    EXPECT_TRUE(fs::is_regular_file(hex));
    EXPECT_TRUE(fs::is_regular_file(first.find("sourceMapPath")->as_string()));

    // The sizes the UI shows, as the compile log reported them, and the linker map that accounts for them.
    const json::Object& diagnostics = first.find("diagnostics")->as_object();
    std::smatch flash;
    const std::string log = first.find("log")->as_string();
    ASSERT_TRUE(std::regex_search(log, flash, std::regex("Sketch uses ([0-9]+) bytes"))) << log;
    EXPECT_EQ(*diagnostics.find("resources")->as_object().find("flashUsedBytes"),
              json::Value(static_cast<std::uint64_t>(std::stoull(flash[1].str()))));
    const json::Value& linker_map = *first.find("linkerMapSummary");
    ASSERT_EQ(linker_map.kind(), json::Kind::object) << json::write(*first.find("linkerMapWarning"));
    EXPECT_EQ(linker_map.as_object().find("programOutputBytes")->as_u64(), std::stoull(flash[1].str()));
    EXPECT_EQ(diagnostics.find("engine")->as_object().find("decision")->as_string(), "force-platform");

    // Progress starts the run; the log follows the run's steps in order.
    ASSERT_FALSE(m_page->events.empty());
    EXPECT_EQ(m_page->events.front().first, "build-progress");
    EXPECT_EQ(*m_page->events.front().second.as_object().find("message"),
              json::Value("Initializing environment..."));
    const std::vector<std::string> lines = build_log();
    const std::vector<std::string_view> in_order = {
        "[INFO] Compile parallel jobs: ",
        "[Timing DIAG] identity toolchain lease (",
        "[INFO] Build Engine: zarn-forge/v1 decision=force-platform",
        "[Timing DIAG] compile_phase_start",
        "[INFO] Target Board: arduino:avr:uno",
        "[INFO] Build Directory: ",
        "[INFO] Foreground compile finished"};
    for (std::size_t i = 1; i < in_order.size(); ++i) {
        EXPECT_LT(position(lines, in_order[i - 1]), position(lines, in_order[i])) << in_order[i];
        EXPECT_LT(position(lines, in_order[i]), lines.size()) << in_order[i];
    }

    m_page->wait_for_event("board-success-history-changed");
    m_page->events.clear();
    args.set("runId", run_id(2));
    const json::Object second = result_document(m_page->call(2, "compile_sketch", args));
    ASSERT_FALSE(second.empty());
    m_page->wait_for_event("board-success-history-changed");
    // Each success is remembered once per board, FQBN, core version and operation.
    const json::Value history = m_page->call(4, "get_board_success_history", json::Object{});
    ASSERT_EQ(*history.as_object().find("ok"), json::Value(true)) << json::write(history);
    const json::Array& records = history.as_object().find("result")->as_array();
    ASSERT_EQ(records.size(), 1u) << json::write(history);
    EXPECT_EQ(*records[0].as_object().find("fqbn"), json::Value("arduino:avr:uno"));
    EXPECT_EQ(*records[0].as_object().find("coreVersion"), json::Value(core_version));
    EXPECT_EQ(*records[0].as_object().find("operation"), json::Value("compile"));
    EXPECT_NE(second.find("log")->as_string().find("Cached build (Exact Match)"), std::string::npos)
        << second.find("log")->as_string();
    EXPECT_EQ(*second.find("path"), *first.find("path"));
    // The history's file follows the answer; its event tells the page when it is written.
    m_page->wait_for_event("board-success-history-changed");

    // A silent compile needs no run id, sends no events and answers the short document.
    m_page->events.clear();
    args.set("runId", json::Value());
    args.set("silent", true);
    const json::Object silent = result_document(m_page->call(3, "compile_sketch", args));
    std::vector<std::string> keys;
    for (const auto& [key, value] : silent) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"arduinoLibraries", "artifacts", "cliUsageLines",
                                              "customLibraries", "diagnostics", "log", "path"}));
    EXPECT_TRUE(m_page->events.empty()) << m_page->events.front().first;
}

// The libraries and platform tables of a log, from the "Used library" header to the platform's row.
std::string usage_tables(const std::string& log) {
    const std::size_t begin = log.rfind("Used library");
    const std::size_t platform = log.find("Used platform", begin == std::string::npos ? 0 : begin);
    const std::size_t row_end = log.find('\n', log.find('\n', platform) + 1);
    return begin == std::string::npos || platform == std::string::npos ? std::string()
                                                                       : log.substr(begin, row_end - begin);
}

// A build reused whole runs no Arduino CLI, yet its log names the libraries and platform it used as the
// CLI-run build before it did: the page learns them from either.
// The success history is an event-loop command: it is answered while a compile holds its records'
// writing side, and it holds the success the windows were told was kept.
TEST_F(CompileSketchOverHost, TheSuccessHistoryIsAnsweredWhileACompileWritesItsRecords) {
    ASSERT_FALSE(result_document(m_page->call(1, "compile_sketch", compile_args(k_blink, run_id(1)))).empty());
    m_page->wait_for_event("board-success-history-changed");
    std::promise<void> answered;
    std::promise<void> holding;
    std::atomic<bool> held{true};
    std::jthread writer([&] {
        const std::shared_lock writing(context.compile_accel->records_gate);
        holding.set_value();
        // Released at the answer, or after a minute when the read waits on it.
        answered.get_future().wait_for(std::chrono::seconds(60));
        held = false;
    });
    holding.get_future().wait();
    const json::Value history = m_page->call(2, "get_board_success_history", json::Object{});
    EXPECT_TRUE(held) << "the answer waited for the records' writer";
    answered.set_value();
    ASSERT_EQ(*history.as_object().find("ok"), json::Value(true)) << json::write(history);
    EXPECT_NE(json::write(history).find(R"("fqbn":"arduino:avr:uno")"), std::string::npos)
        << json::write(history);
}

// A compile's log states each of its own measurements once: a fresh build and one from the cache.
TEST_F(CompileSketchOverHost, TheBuildLogStatesEachMeasurementOnce) {
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        m_page->events.clear();
        ASSERT_FALSE(result_document(m_page->call(run, "compile_sketch", compile_args(k_blink, run_id(run)))).empty());
        m_page->wait_for_event("board-success-history-changed");
        std::string log;
        std::map<std::string, int> seen;
        for (const std::string& chunk : build_log()) {
            log += chunk;
            for (const std::string_view line : std::views::split(chunk, '\n') | std::views::transform([](auto part) {
                                                   return std::string_view(part.begin(), part.end());
                                               })) {
                if (!line.empty()) {
                    ++seen[std::string(line)];
                }
            }
        }
        std::size_t measured = 0;
        for (const auto& [line, count] : seen) {
            if (line.starts_with("[Timing DIAG] ") || line.starts_with("[Timing] ")) {
                ++measured;
                EXPECT_EQ(count, 1) << line << "\n" << log;
            }
        }
        EXPECT_GT(measured, 5U) << log;
        EXPECT_NE(log.find("Sketch uses "), std::string::npos) << log;
    }
}

// A library's files written into its folder, removed when it ends.
class WrittenLibrary {
public:
    using Files = std::vector<std::pair<std::string, std::string>>;

    WrittenLibrary(fs::path folder, const Files& files) : m_folder(std::move(folder)) {
        for (const auto& [path, text] : files) {
            testing::write_tree_file(m_folder / path, text);
        }
    }
    WrittenLibrary(const WrittenLibrary&) = delete;
    WrittenLibrary& operator=(const WrittenLibrary&) = delete;
    ~WrittenLibrary() { fs::remove_all(m_folder); }

    const fs::path& folder() const { return m_folder; }

private:
    fs::path m_folder;
};

// The "Beacon" library, removed when it ends.
class BeaconLibrary : public WrittenLibrary {
public:
    explicit BeaconLibrary(fs::path folder)
        : WrittenLibrary(std::move(folder), {{"library.properties", "name=Beacon\nversion=2.1.0\narchitectures=*\n"},
                                             {"src/Beacon.h", "#pragma once\nvoid beacon();\n"},
                                             {"src/Beacon.cpp", "#include \"Beacon.h\"\nvoid beacon() {}\n"}}) {}
};

TEST_F(CompileSketchOverHost, AnExactMatchBuildNamesTheLibrariesItsBuildUsed) {
    const BeaconLibrary beacon(s_sysroot->root / "libraries" / "Beacon");
    const std::string code =
        "#include <Beacon.h>\n#include <Wire.h>\nvoid setup() { beacon(); Wire.begin(); }\n"
        "void loop() {}\n";
    const json::Object built =
        result_document(m_page->call(1, "compile_sketch", compile_args(code, run_id(60))));
    ASSERT_FALSE(built.empty());
    const std::string tables = usage_tables(built.find("log")->as_string());
    EXPECT_NE(tables.find("Beacon       2.1.0"), std::string::npos) << built.find("log")->as_string();
    EXPECT_NE(tables.find("Wire "), std::string::npos) << tables;

    const json::Object reused =
        result_document(m_page->call(2, "compile_sketch", compile_args(code, run_id(61))));
    ASSERT_FALSE(reused.empty());
    const std::string log = reused.find("log")->as_string();
    ASSERT_NE(log.find("Cached build (Exact Match)"), std::string::npos) << log;
    EXPECT_EQ(usage_tables(log), tables) << log;
}

// grbl installed in the sketchbook holds a `limits.h` of its own: a sketch that includes the compiler's
// builds the program it makes alone, and its answer names no library.
TEST_F(CompileSketchOverHost, ASketchbookLibraryNamedLikeTheCompilersHeaderIsNotLinkedInItsPlace) {
    const auto flash_bytes = [](const json::Object& built) {
        return built.find("diagnostics")->as_object().find("resources")->as_object().find("flashUsedBytes")->as_u64();
    };
    const std::string code = std::string("#include <limits.h>\n") + std::string(k_blink);
    const json::Object alone = result_document(m_page->call(1, "compile_sketch", compile_args(code + "// alone\n", run_id(70))));
    ASSERT_FALSE(alone.empty());

    const WrittenLibrary grbl(
        s_sysroot->root / "sketchbook" / "libraries" / "grbl",
        {{"limits.h", "#pragma once\nvoid limits_init(void);\n"},
         {"main.c", "#include \"limits.h\"\nvoid limits_init(void) {}\nint main(void) { limits_init(); for (;;) {} }\n"}});
    const json::Object beside =
        result_document(m_page->call(2, "compile_sketch", compile_args(code + "// beside grbl\n", run_id(71))));
    ASSERT_FALSE(beside.empty());
    const std::string log = beside.find("log")->as_string();
    EXPECT_EQ(log.find("grbl"), std::string::npos) << log;
    EXPECT_EQ(usage_tables(log), usage_tables(alone.find("log")->as_string())) << log;
    EXPECT_EQ(flash_bytes(beside), flash_bytes(alone)) << log;
}

// The sketch's libraries are the ones the compiler would need. A sketchbook library that holds a header the
// compiler or the core provides (the toolchain's `stdalign.h`, the core's `USBCore.h`) is neither built nor
// named in the answer; a header the compiler lacks is looked for among the libraries, whatever its name looks
// like: AVR's compiler has no <vector> and no <wchar.h>, so a library that holds them is the one the sketch uses.
TEST_F(CompileSketchOverHost, ALibraryIsUsedOnlyForAHeaderTheCompilerAndTheCoreLack) {
    const WrittenLibrary::Files shadow{{"library.properties", "name=Shadow\nversion=1.0.0\narchitectures=*\n"},
                                       {"src/stdalign.h", "#pragma once\n#include_next <stdalign.h>\n"},
                                       {"src/USBCore.h", "#pragma once\n"},
                                       {"src/Shadow.cpp", "int shadow_mark = 1;\n"}};
    const WrittenLibrary::Files own_stl{
        {"library.properties", "name=OwnStl\nversion=1.0.0\narchitectures=*\n"},
        {"src/vector", "#pragma once\ntemplate <class T> struct vector { T first; };\n"},
        {"src/wchar.h", "#pragma once\ntypedef long own_wchar;\n"}};
    const struct {
        std::string library;
        const WrittenLibrary::Files& files;
        std::string header;
        bool used;
    } rows[] = {{"Shadow", shadow, "stdalign.h", false},
                {"Shadow", shadow, "USBCore.h", false},
                {"OwnStl", own_stl, "vector", true},
                {"OwnStl", own_stl, "wchar.h", true}};
    int id = 80;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header);
        const WrittenLibrary library(s_sysroot->root / "sketchbook" / "libraries" / row.library, row.files);
        const std::string code = "#include <" + row.header + ">\n" + std::string(k_blink) + "// " + row.header + "\n";
        const json::Object built = result_document(m_page->call(id, "compile_sketch", compile_args(code, run_id(id))));
        ++id;
        ASSERT_FALSE(built.empty());
        const std::string log = built.find("log")->as_string();
        std::vector<std::string> folders;
        for (const json::Value& folder : built.find("arduinoLibraries")->as_array()) {
            folders.push_back(folder.as_string());
        }
        EXPECT_EQ(folders, row.used ? std::vector<std::string>{library.folder().string()} : std::vector<std::string>{})
            << log;
        if (!row.used) {
            EXPECT_EQ(log.find(row.library), std::string::npos) << log;
        }
    }
}

// A restarted app prepares its first compile for the board it built last while the user opens a project:
// the search of the board's compiler that the library resolution judges headers by is then kept under the
// toolchain identity the compile leases, so that the first compile runs no compiler of its own first.
TEST_F(CompileSketchOverHost, TheFirstCompilesCompilerSearchRunsWhileItsBoardIsPrepared) {
    const auto uno = engine::fqbn::BoardTarget::decode("arduino:avr:uno").value();
    m_services.prepare_first_compile(context, *s_sysroot, uno);
    const auto lease = start_target_toolchain_lease(context.target_preproofs->cache, s_sysroot->root, uno);
    ASSERT_TRUE(lease) << lease.error().message;
    EXPECT_TRUE(m_services.compiler_searches().holds(lease->lease.toolchain_identity, s_sysroot->root, uno));
    const json::Object built =
        result_document(m_page->call(90, "compile_sketch", compile_args(std::string(k_blink), run_id(90))));
    EXPECT_FALSE(built.empty());
}

// A restarted app makes the box of its first compile's CLI while it prepares the board: the first compile
// takes that box, unless what the box was made for has changed since (the compile's job count here), when
// the compile starts a box of its own. Either way the compile asks for the next compile's box.
TEST_F(CompileSketchOverHost, TheFirstCompileTakesTheBoxMadeWhileItsBoardIsPrepared) {
    const auto set_settings = [&](int id, std::string_view settings) {
        json::Object args;
        args.set("settings", *json::parse(settings));
        EXPECT_EQ(*m_page->call(id, "set_compile_accel_settings", args).as_object().find("ok"), json::Value(true));
    };
    const SuiteBoxes suite;
    const fs::path cli = engine::sysroot::sysroot_bin_dir(*s_sysroot) / "arduino-cli";
    const struct {
        const char* name;
        const char* settings_after;  // none: unchanged
        std::size_t boxes_the_compile_made;
    } rows[] = {{"nothing changed", nullptr, 1}, {"the job count changed since", R"({"max_jobs":3})", 2}};
    int id = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_settings(id++, R"({"max_jobs":2})");
        // The held boxes read the environment: none is being made while it changes.
        suite.boxes->wait_until_prepared();
        const testing::RecordedBubblewrap recorded;
        // As in a new process: no box held yet.
        s_sysroot->held_boxes = std::make_shared<platform::process::HeldBoxes>();
        m_services.prepare_first_compile(context, *s_sysroot, uno());
        m_services.prepare_first_compile_box(context, *s_sysroot, uno());
        s_sysroot->held_boxes->wait_until_prepared();
        ASSERT_EQ(recorded.boxes_for(cli).size(), 1U);
        if (row.settings_after != nullptr) {
            set_settings(id++, row.settings_after);
        }
        const std::string code = std::string(k_blink) + "// " + row.name + "\n";
        m_page->events.clear();
        const json::Object built = result_document(m_page->call(id, "compile_sketch", compile_args(code, run_id(id))));
        ++id;
        ASSERT_FALSE(built.empty());
        // The compile's CLI ran: no earlier build stood in for it.
        const std::vector<std::string> lines = build_log();
        EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
            return line.starts_with("[Timing DIAG] Arduino CLI spawn");
        }));
        s_sysroot->held_boxes->wait_until_prepared();
        EXPECT_EQ(recorded.boxes_for(cli).size() - 1, row.boxes_the_compile_made);
    }
    set_settings(id, "{}");
}

// While a compile or warm-up of the board or cache maintenance owns the board's build folder, the start makes
// no box there: the preparation steps aside rather than wait behind that build, and the first compile starts
// its own.
TEST_F(CompileSketchOverHost, TheFirstCompilesBoxIsNotMadeWhileTheBoardsFolderIsHeld) {
    accel::CompileAccelState& state = *context.compile_accel;
    const SuiteBoxes suite;
    const fs::path cli = engine::sysroot::sysroot_bin_dir(*s_sysroot) / "arduino-cli";
    const auto board = accel::board_compile_lock(state, engine::processes::board_compile_key(uno()));
    const struct {
        const char* name;
        runtime::FairSharedMutex* held;
    } rows[] = {{"a compile or warm-up holds the board", board.get()}, {"cache maintenance holds the build cache", &state.build_lock}};
    int id = 120;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        suite.boxes->wait_until_prepared();
        const testing::RecordedBubblewrap recorded;
        s_sysroot->held_boxes = std::make_shared<platform::process::HeldBoxes>();
        {
            const std::unique_lock held(*row.held);
            m_services.prepare_first_compile_box(context, *s_sysroot, uno());
        }
        s_sysroot->held_boxes->wait_until_prepared();
        EXPECT_TRUE(recorded.boxes_for(cli).empty());
        const std::string code = std::string(k_blink) + "// " + row.name + "\n";
        const json::Object built = result_document(m_page->call(id, "compile_sketch", compile_args(code, run_id(id))));
        ++id;
        ASSERT_FALSE(built.empty());
        // Its own box and the next compile's.
        s_sysroot->held_boxes->wait_until_prepared();
        EXPECT_EQ(recorded.boxes_for(cli).size(), 2U);
    }
}

// The start prepares the first compile of the board it expects: the board built last, which it also warms
// up, or with nothing built yet a new project's board, the Uno. The box of that compile's CLI is made in the
// board's build folder once the start's own work there is done: a warm-up that holds the folder when the
// start gets to the box (its board's lock taken first here) is waited for by construction, not stepped
// aside from, and the first compile takes the box.
TEST_F(CompileSketchOverHost, TheFirstCompileAfterAStartTakesTheBoxMadeOnceTheBoardsWarmUpIsDone) {
    accel::CompileAccelState& state = *context.compile_accel;
    const SuiteBoxes suite;
    const fs::path cli = engine::sysroot::sysroot_bin_dir(*s_sysroot) / "arduino-cli";
    const fs::path records = accel::compile_state_dir(s_sysroot->root);
    const auto board = accel::board_compile_lock(state, engine::processes::board_compile_key(uno()));
    const struct {
        const char* name;
        bool built_before;  // the Uno is the hot set's board, warmed at the start
    } rows[] = {{"the board built last", true}, {"nothing built yet", false}};
    int id = 140;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string built_code = std::string(k_blink) + "// before the start: " + row.name + "\n";
        ASSERT_FALSE(
            result_document(m_page->call(id, "compile_sketch", compile_args(built_code, run_id(id)))).empty());
        ++id;
        if (!row.built_before) {
            for (const char* name : {"prewarm_hotset_v2.json", "compile_metrics.jsonl", "compile_accel.json"}) {
                fs::remove(records / name);
            }
        }
        // As at a start, that compile holds nothing any more: its work after the answer and the cache budget's
        // sweep it started are over.
        ASSERT_TRUE(testing::eventually([&] {
            return state.activity.pending_foreground_builds.load() == 0 &&
                   state.activity.board_compile_guard_count.load() == 0 && !state.cache_budget.lock()->running;
        }));
        suite.boxes->wait_until_prepared();
        const testing::RecordedBubblewrap recorded;
        s_sysroot->held_boxes = std::make_shared<platform::process::HeldBoxes>();
        {
            // The board's warm-up holds its folder first: its lock is taken here until the start has run.
            std::unique_lock held(*board, std::defer_lock);
            if (row.built_before) {
                held.lock();
            }
            prewarm_after_startup(context, m_services, *m_warmups, *s_sysroot);
        }
        ASSERT_TRUE(testing::eventually([&] { return !recorded.boxes_for(cli).empty(); }));
        s_sysroot->held_boxes->wait_until_prepared();
        ASSERT_EQ(recorded.boxes_for(cli).size(), 1U);

        const std::string code = std::string(k_blink) + "// after the start: " + row.name + "\n";
        m_page->events.clear();
        ASSERT_FALSE(result_document(m_page->call(id, "compile_sketch", compile_args(code, run_id(id)))).empty());
        ++id;
        const std::vector<std::string> lines = build_log();
        EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
            return line.starts_with("[Timing DIAG] Arduino CLI spawn");
        }));
        // The compile took the box and asked for the next compile's only.
        s_sysroot->held_boxes->wait_until_prepared();
        EXPECT_EQ(recorded.boxes_for(cli).size(), 2U);
    }
}

// A FIFO, a socket or a device in the installed core's folder or in a library: the compile answers
// with its verdict, never waits on one.
TEST_F(CompileSketchOverHost, ASpecialFileInTheCoreOrALibraryGetsAVerdictWithoutAWait) {
    const BeaconLibrary beacon(s_sysroot->root / "libraries" / "Beacon");
    const fs::path& library = beacon.folder();
    const fs::path core =
        fs::directory_iterator(s_sysroot->root / "packages" / "arduino" / "hardware" / "avr")->path() / "cores" / "arduino";
    const std::string code = "#include <Beacon.h>\nvoid setup() { beacon(); }\nvoid loop() {}\n";
    const struct {
        const char* name;
        fs::path folder;
    } rows[] = {{"the installed core", core}, {"a library", library / "src"}};
    int id = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const testing::SpecialFiles special(row.folder);
        json::Value answer;
        testing::ends_without_a_wait(special, "the compile", [&] {
            answer = m_page->call(id, "compile_sketch", compile_args(code, run_id(80 + id)));
        });
        EXPECT_FALSE(result_document(answer).empty());
        ++id;
    }
}

// A platform.txt with `lines` added, put back when it ends.
class AddedPlatformLines {
public:
    AddedPlatformLines(fs::path file, const std::string& lines)
        : m_file(std::move(file)), m_text(testing::read_file(m_file)) {
        testing::write_file(m_file, m_text + lines);
    }
    ~AddedPlatformLines() { testing::write_file(m_file, m_text); }

private:
    fs::path m_file;
    std::string m_text;
};

// A file the build reads, edited while the compile runs and put back byte for byte before it ends: the
// objects may hold the edit, so the next compile builds again instead of reusing them.
TEST_F(CompileSketchOverHost, AnInputEditedDuringTheCompileAndPutBackBeforeItEndsIsBuiltAgain) {
    // The file clock of the app and of the compiles it starts, moved on by hand.
    platform::fs::testing::FakeDisk disk;
    const BeaconLibrary beacon(s_sysroot->root / "libraries" / "Beacon");
    const fs::path& library = beacon.folder();
    // The libraries' compiles wait until the test has edited the file and put it back. The hook runs in
    // the build's box: its signals live in the board's build cache, which the box may write.
    const fs::path state = board_build_cache() / "hook-started-edits";
    fs::create_directories(state);
    const fs::path platform = fs::directory_iterator(s_sysroot->root / "packages" / "arduino" / "hardware" / "avr")->path();
    const AddedPlatformLines hook(platform / "platform.txt", fmt::format(
        "\nrecipe.hooks.libraries.prebuild.1.pattern=/bin/sh -c \"touch '{0}/started'; "
        "while [ ! -e '{0}/go' ]; do sleep 0.05; done\"\n",
        state.string()));
    struct Edit {
        const char* name;
        fs::path file;
        std::string edited;
    };
    const Edit edits[] = {
        {"library source", library / "src" / "Beacon.cpp", "#include \"Beacon.h\"\nvoid beacon() { for (;;) {} }\n"},
        {"library header", library / "src" / "Beacon.h", "#pragma once\ninline void beacon() {}\n"},
    };
    int call = 0;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        const std::string code =
            fmt::format("#include <Beacon.h>\nvoid setup() {{ beacon(); }}\nvoid loop() {{}}\n// {}\n", edit.name);
        const auto compile = [&] {
            ++call;
            return result_document(m_page->call(call, "compile_sketch", compile_args(code, run_id(70 + call))));
        };
        fs::remove_all(state / "started");
        fs::remove_all(state / "go");
        // Settled, so that the files' identities may stand for their contents.
        disk.settle();
        const std::string original = testing::read_file(edit.file);
        auto first = std::async(std::launch::async, compile);
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(state / "started"); }, std::chrono::seconds(300)));
        testing::write_file(edit.file, edit.edited);
        testing::write_file(edit.file, original);
        testing::write_file(state / "go", "");
        ASSERT_FALSE(first.get().empty());

        const json::Object again = compile();
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again.find("log")->as_string().find("Cached build (Exact Match)"), std::string::npos)
            << again.find("log")->as_string();
        // What was built from the file as it is now is reused again.
        disk.settle();
        ASSERT_FALSE(compile().empty());
        const json::Object reused = compile();
        ASSERT_FALSE(reused.empty());
        EXPECT_NE(reused.find("log")->as_string().find("Cached build (Exact Match)"), std::string::npos)
            << reused.find("log")->as_string();
    }
}

TEST_F(CompileSketchOverHost, ARunsLogIsPreviewedRedactedAndSentOnceToTheFeedbackService) {
    platform::http::testing::LoopbackServer service{{}};
    environment["ZARN_COMPILE_FEEDBACK_BASE_URL"] = service.base_url() + "/zarn-feedback/v1";
    service.respond("/zarn-feedback/v1/challenge", [](const platform::http::testing::ReceivedRequest&) {
        platform::http::testing::CannedResponse answer;
        answer.body = R"({"ticket":"t-1","difficulty":12})";
        return answer;
    });
    service.respond("/zarn-feedback/v1/reports", [](const platform::http::testing::ReceivedRequest& request) {
        const json::Value sent = json::parse(request.body).value();
        const json::Value report = json::parse(sent.as_object().find("payload")->as_string()).value();
        platform::http::testing::CannedResponse answer;
        answer.body = fmt::format(R"({{"receipt":{{"reportId":"{}","receivedAt":"now"}}}})",
                                  report.as_object().find("reportId")->as_string());
        return answer;
    });
    ASSERT_FALSE(
        result_document(m_page->call(1, "compile_sketch", compile_args(k_blink, run_id(40)))).empty());
    const std::string broken = "void setup() { undefined_call(); }\nvoid loop() {}\n";
    EXPECT_FALSE(error_text(m_page->call(2, "compile_sketch", compile_args(broken, run_id(41)))).empty());

    json::Object run;
    run.set("runId", run_id(40));
    const json::Value preview = m_page->call(3, "preview_compile_feedback", run);
    ASSERT_EQ(*preview.as_object().find("ok"), json::Value(true)) << json::write(preview);
    const std::string report_text =
        preview.as_object().find("result")->as_object().find("report")->as_string();
    const json::Object report = json::parse(report_text).value().as_object();
    EXPECT_EQ(report.find("outcome")->as_string(), "success");
    EXPECT_EQ(report.find("fqbn")->as_string(), "arduino:avr:uno");
    const std::string log = report.find("log")->as_string();
    EXPECT_NE(log.find("[INFO] Build Directory: [local path removed]"), std::string::npos) << log;
    EXPECT_EQ(log.find(temp.path().string()), std::string::npos) << log;
    for (const std::string_view line : std::views::split(log, '\n') | std::views::transform([](auto range) {
                                           return std::string_view(range.begin(), range.end());
                                       })) {
        EXPECT_TRUE(line.starts_with("[")) << line;
    }
    EXPECT_EQ(*m_page->call(4, "preview_compile_feedback", run).as_object().find("result"),
              *preview.as_object().find("result"));

    const json::Value sent = m_page->call(5, "submit_compile_feedback", run);
    ASSERT_EQ(*sent.as_object().find("ok"), json::Value(true)) << json::write(sent);
    EXPECT_EQ(*sent.as_object().find("result"),
              json::parse(fmt::format(R"({{"reportId":"{}","receivedAt":"now"}})",
                                      report.find("reportId")->as_string()))
                  .value());
    ASSERT_EQ(service.received().size(), 2U);
    EXPECT_EQ(json::parse(service.received()[1].body).value().as_object().find("payload")->as_string(),
              report_text);
    EXPECT_EQ(*m_page->call(6, "submit_compile_feedback", run).as_object().find("result"),
              *sent.as_object().find("result"));
    EXPECT_EQ(service.received().size(), 2U);

    run.set("runId", run_id(41));
    const json::Value failed = m_page->call(7, "preview_compile_feedback", run);
    ASSERT_EQ(*failed.as_object().find("ok"), json::Value(true)) << json::write(failed);
    EXPECT_NE(failed.as_object().find("result")->as_object().find("report")->as_string().find(
                  R"("outcome":"failed-or-cancelled")"),
              std::string::npos);
}

TEST_F(CompileSketchOverHost, ACompilerErrorLeadsBackToItsBlockThroughTheSourceMap) {
    ZARN_REQUIRE_TOOL("node");
    // A goto to a label that no block defines: the compiler refuses the goto's line.
    const testing::GeneratedSketch sketch =
        testing::generate_uno_sketch(temp.path() / "generator", R"({"blocks": {
        "languageVersion": 0, "blocks": [{"type": "serial_print", "id": "printBlock",
        "inputs": {"MSG": {"block": {"type": "text", "id": "textBlock", "fields": {"TEXT": "hi"}}}},
        "next": {"block": {"type": "controls_goto_custom", "id": "gotoBlock", "fields": {"LABEL": "nowhere"}}}}]}})");
    json::Object args = compile_args(sketch.code, run_id(3));
    args.set("sourceMapJson", sketch.source_map);
    const std::string error = error_text(m_page->call(1, "compile_sketch", args));

    // The trusted copy of the sketch that the compiler named.
    const auto alias = std::ranges::find(m_page->events, "compile-sketch-alias",
                                         &std::pair<std::string, json::Value>::first);
    ASSERT_NE(alias, m_page->events.end()) << error;
    EXPECT_EQ(*alias->second.as_object().find("status"), json::Value("trusted"));
    const std::string basename = alias->second.as_object().find("basename")->as_string();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(error, match, std::regex(basename + ":([0-9]+):[0-9]+: error: .*nowhere")))
        << error;
    const std::uint64_t line = std::stoull(match[1]);

    // The page maps that line with the source map it sent.
    std::optional<std::string> block;
    std::uint64_t narrowest = UINT64_MAX;
    const auto map = json::parse(sketch.source_map);
    ASSERT_TRUE(map.has_value());
    for (const json::Value& mapping : map->as_object().find("mappings")->as_array()) {
        const std::uint64_t start = mapping.as_object().find("lineStart")->as_u64();
        const std::uint64_t end = mapping.as_object().find("lineEnd")->as_u64();
        if (start <= line && line <= end && end - start < narrowest) {
            narrowest = end - start;
            block = mapping.as_object().find("blockId")->as_string();
        }
    }
    EXPECT_EQ(block, "gotoBlock") << "line " << line << "\n" << sketch.code;
}

json::Object board_args(std::string_view board_id) {
    json::Object args;
    args.set("boardId", board_id);
    return args;
}

// The smoke sketches of the test board packages.
testing::PackageFiles smoke_sketches() {
    return {{"smoke/blink.ino", std::string(k_blink)},
            {"smoke/broken.ino", "void setup() { nope(); }\nvoid loop() {}\n"}};
}

void install_board_package(const fs::path& desktop, const fs::path& data_root, const std::string& id,
                           const std::string& members, const std::string& core_package = "arduino:avr") {
    testing::install_board_package(desktop, data_root, id, members, smoke_sketches(), core_package);
}

TEST_F(CompileSketchOverHost, QualifyingABoardPackageCompilesEachProfileAndRecordsItInThePassport) {
    context.paths.data_root = []() -> Result<fs::path> { return s_sysroot->root; };
    const std::string profile =
        R"("validation_profiles":[{"id":"p1","options_complete":true,"options":{},"smoke_tests":[)";
    install_board_package(temp / "desktop", s_sysroot->root, "zb",
                          profile + R"("blink","led"]}],"smoke_tests":[{"id":"blink","mode":"compile-only",)"
                                    R"("sketch":"smoke/blink.ino"},{"id":"led","mode":"device-upload"}])");
    install_board_package(
        temp / "desktop", s_sysroot->root, "zc",
        profile + R"("broken","slow","blink"]}],"smoke_tests":[{"id":"broken","mode":"compile-only",)"
                  R"("sketch":"smoke/broken.ino"},{"id":"slow","mode":"compile-only",)"
                  R"("sketch":"smoke/blink.ino","timeout_seconds":0},{"id":"blink","mode":"compile-only",)"
                  R"("sketch":"smoke/blink.ino","resource_limits":{"max_flash_bytes":10}}])");

    const json::Value answer = m_page->call(1, "qualify_board_profiles", board_args("zb"));
    ASSERT_EQ(*answer.as_object().find("ok"), json::Value(true)) << json::write(answer);
    const json::Object& result = answer.as_object().find("result")->as_object();
    EXPECT_EQ(*result.find("status"), json::Value("compile_certified")) << json::write(answer);
    const json::Object& outcome = result.find("profiles")->as_array().at(0).as_object();
    EXPECT_EQ(*outcome.find("status"), json::Value("compile_passed"));
    EXPECT_EQ(*outcome.find("message"), json::Value("1 declared compile-only smoke test(s) passed."));
    const json::Object& evidence = outcome.find("evidence")->as_object();
    EXPECT_EQ(evidence.find("toolchain_keys")->as_array().size(), 1u);
    const json::Object& smoke = evidence.find("smoke_results")->as_array().at(1).as_object();
    EXPECT_EQ(*smoke.find("status"), json::Value("passed"));
    EXPECT_GT(smoke.find("flash_used_bytes")->as_u64(), 10u);
    EXPECT_EQ(evidence.find("smoke_results")->as_array().at(0).as_object().find("status")->as_string(),
              "skipped");
    const auto progress = std::ranges::count_if(m_page->events, [](const auto& event) {
        return event.first == "board-profile-qualification-progress";
    });
    EXPECT_EQ(progress, 2);
    const json::Value passport = m_page->call(2, "get_board_passport", board_args("zb"));
    EXPECT_EQ(*passport.as_object().find("result")->as_object().find("certification_status"),
              json::Value("compile_certified"))
        << json::write(passport);

    // A smoke sketch that does not compile fails its profile, and so does one whose declared time runs
    // out; the next one still compiles and meets its flash budget.
    const json::Value failed = m_page->call(3, "qualify_board_profiles", board_args("zc"));
    ASSERT_EQ(*failed.as_object().find("ok"), json::Value(true)) << json::write(failed);
    const json::Object& failed_result = failed.as_object().find("result")->as_object();
    EXPECT_EQ(*failed_result.find("status"), json::Value("failed"));
    const json::Array& results = failed_result.find("profiles")
                                     ->as_array()
                                     .at(0)
                                     .as_object()
                                     .find("evidence")
                                     ->as_object()
                                     .find("smoke_results")
                                     ->as_array();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NE(results[0].as_object().find("error_sha256"), nullptr);
    EXPECT_EQ(*results[1].as_object().find("status"), json::Value("failed"));
    EXPECT_EQ(
        *results[1].as_object().find("error_sha256"),
        json::Value(hash::sha256_hex("Qualification compile exceeded the declared timeout of 0 seconds.")));
    EXPECT_TRUE(results[2].as_object().find("failure_reason")->as_string().starts_with("Flash usage "))
        << json::write(results[2]);
    EXPECT_TRUE(
        results[2].as_object().find("failure_reason")->as_string().ends_with(" exceeds declared limit 10"));
}

TEST_F(CompileSketchOverHost, AnImportedBoardPackageBuildsWithItsLibraryUntilOneByteChanges) {
    ZARN_REQUIRE_TOOL("python3");
    context.paths.data_root = []() -> Result<fs::path> { return s_sysroot->root; };
    boards::package::testing::write_board_package(temp / "package");
    boards::package::testing::zip_board_package(temp / "package", temp / "zarn-uno.zip");
    json::Object import_args;
    import_args.set("path", (temp / "zarn-uno.zip").string());
    const json::Value imported = m_page->call(1, "import_board", import_args);
    ASSERT_EQ(*imported.as_object().find("ok"), json::Value(true)) << json::write(imported);
    const json::Value listed = m_page->call(2, "get_custom_boards_v2", json::Object{});
    const json::Object& entry = listed.as_object().find("result")->as_array().at(0).as_object();
    EXPECT_EQ(*entry.find("usable"), json::Value(true)) << json::write(listed);

    const std::string sketch =
        "#include <ZarnBlink.h>\nvoid setup() { pinMode(13, OUTPUT); }\n"
        "void loop() { digitalWrite(13, !digitalRead(13)); delay(ZARN_BLINK_MS); }\n";
    json::Object args = compile_args(sketch, run_id(1));
    args.set("boardPackageId", "zarn-uno");
    const json::Object built = result_document(m_page->call(3, "compile_sketch", args));
    EXPECT_FALSE(built.empty());
    // The compile's success is shown once its file holds it, which its event tells.
    m_page->wait_for_event("board-success-history-changed");
    const json::Value history = m_page->call(4, "get_board_success_history", json::Object{});
    EXPECT_NE(json::write(history).find("\"boardPackageId\":\"zarn-uno\""), std::string::npos)
        << json::write(history);

    // One byte changed below the installed package: unusable, and the build is refused.
    testing::write_tree_file(temp / "desktop/Zarn/boards/zarn-uno/icon.png", "\x89PNG\r\n\x1a\t");
    const json::Value relisted = m_page->call(5, "get_custom_boards_v2", json::Object{});
    const json::Object& changed = relisted.as_object().find("result")->as_array().at(0).as_object();
    EXPECT_EQ(*changed.find("availability_error"),
              json::Value("板卡包质量认证失败、已过期或内容哈希发生变化，请重新导入并体检。"));
    args.set("runId", run_id(2));
    EXPECT_EQ(error_text(m_page->call(6, "compile_sketch", args)),
              "板卡包 zarn-uno 缺失、认证失效、内容已变化或 Core 环境未就绪，已阻止构建。");
}

TEST_F(CompileSketchOverHost, QualificationRefusesAChangedPackageAndCompilesNothingWithoutItsCore) {
    context.paths.data_root = []() -> Result<fs::path> { return s_sysroot->root; };
    install_board_package(temp / "desktop", s_sysroot->root, "zb", R"("validation_profiles":[{"id":"p1"}])");
    testing::write_tree_file(temp / "desktop/Zarn/boards/zb/smoke/blink.ino", std::string(k_blink) + " ");
    EXPECT_EQ(error_text(m_page->call(1, "qualify_board_profiles", board_args("zb"))),
              "Board passport content changed; re-import it before qualification: installed_content_changed");

    // A board whose core is not installed: every profile is blocked, nothing is compiled or recorded.
    install_board_package(temp / "desktop", s_sysroot->root, "zd",
                          R"("validation_profiles":[{"id":"p1"},{"id":"p2"}])", "zarn:none");
    const fs::path lock = temp / "desktop/Zarn/boards/zd/zarn.lock";
    const std::string passport = testing::read_file(lock);
    m_page->events.clear();
    const json::Value answer = m_page->call(2, "qualify_board_profiles", board_args("zd"));
    ASSERT_EQ(*answer.as_object().find("ok"), json::Value(true)) << json::write(answer);
    const json::Object& result = answer.as_object().find("result")->as_object();
    EXPECT_EQ(*result.find("status"), json::Value("blocked_core")) << json::write(answer);
    for (const json::Value& profile : result.find("profiles")->as_array()) {
        EXPECT_EQ(*profile.as_object().find("status"), json::Value("blocked_core"));
        EXPECT_EQ(*profile.as_object().find("message"),
                  json::Value("Arduino core 'zarn:none' is not installed."));
    }
    EXPECT_TRUE(m_page->events.empty());
    EXPECT_EQ(testing::read_file(lock), passport);
}

TEST_F(CompileSketchOverHost, RefusesBadInputWithItsText) {
    fs::create_directories(temp.path() / "outside" / "outside.zarn");
    struct Row {
        std::string args;
        std::string error;
    };
    const std::vector<Row> rows = {
        {R"({"fqbn":"arduino:avr:uno","runId":"x"})",
         "invalid args `code` for command `compile_sketch`: command compile_sketch missing required key "
         "code"},
        {R"({"code":"","fqbn":7})",
         "invalid args `fqbn` for command `compile_sketch`: invalid type: integer `7`, expected a string"},
        {R"({"code":"","fqbn":"arduino:avr:uno","silent":"yes"})",
         "invalid args `silent` for command `compile_sketch`: invalid type: string \"yes\", expected a "
         "boolean"},
        {R"({"code":"","fqbn":"arduino:avr:uno"})", "Foreground compile requires a runId"},
        {fmt::format(R"({{"code":"","fqbn":"arduino:avr:uno","runId":"{}","projectPath":"{}"}})", run_id(4),
                     (temp.path() / "outside" / "outside.zarn").string()),
         "工程入口不存在"},
    };
    int id = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        m_page->send(id, "compile_sketch", json::parse(row.args)->as_object());
        EXPECT_EQ(error_text(m_page->answer(id)), row.error);
        ++id;
    }

    // A board no installed core knows ends the call with a text naming it.
    const std::string unknown = error_text(m_page->call(id, "compile_sketch", [] {
        json::Object args = compile_args(k_blink, run_id(5));
        args.set("fqbn", "arduino:avr:nosuchboard");
        return args;
    }()));
    EXPECT_NE(unknown.find("nosuchboard"), std::string::npos) << unknown;
}

TEST_F(CompileSketchOverHost, ASecondCompileOfTheSameRunIsRefusedWhileTheFirstRuns) {
    const json::Object args = compile_args(k_blink, run_id(6));
    m_page->send(1, "compile_sketch", args);
    // The first call registers its run before the second arrives: the second is refused, not queued.
    m_page->wait_for_event("build-progress");
    m_page->send(2, "compile_sketch", args);
    EXPECT_EQ(error_text(m_page->answer(2)), "Build runId is already active or was recently completed");
    EXPECT_FALSE(result_document(m_page->answer(1)).empty());
}

TEST_F(CompileSketchOverHost, CancellingTheRunEndsItsCompile) {
    // A sketch of its own, so the build cannot be reused and runs the Arduino CLI.
    const std::string code = std::string(k_blink) + "int cancelled_build_marker = 1;\n";
    m_page->send(1, "compile_sketch", compile_args(code, run_id(7)));
    m_page->wait_for_event("build-log", "[Timing DIAG] compile_phase_start");
    json::Object cancel;
    cancel.set("runId", run_id(7));
    const json::Value cancelled = m_page->call(2, "cancel_foreground_build", cancel);
    EXPECT_EQ(*cancelled.as_object().find("ok"), json::Value(true)) << json::write(cancelled);
    EXPECT_NE(error_text(m_page->answer(1)).find("ZARN_BUILD_CANCELED"), std::string::npos);
}

// What a build left of one file: compiled again, it gets a new inode or time.
struct FileStamp {
    ino_t inode = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return {};
    }
    return {status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// Waits for the first application log line that holds `text`.
bool wait_for_log(std::string_view text, std::vector<std::string>& seen) {
    return testing::eventually(
        [&] {
            for (const log::LogEventRecord& record : testing::LogCapture::installed().take()) {
                seen.push_back(record.message);
            }
            return std::ranges::any_of(seen, [&](const std::string& line) { return line.contains(text); });
        },
        std::chrono::minutes(3));
}

std::uint64_t tree_bytes(const fs::path& folder) {
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            bytes += entry.file_size();
        }
    }
    return bytes;
}

json::Object fqbn_args(std::string_view fqbn) {
    json::Object args;
    args.set("fqbn", fqbn);
    return args;
}

TEST_F(CompileSketchOverHost, AWarmUpOfTheIncludeSetIsWhatTheNextCompileOfTheSketchReuses) {
    const std::string code =
        "#include <Wire.h>\n#include <EEPROM.h>\n"
        "void setup() { Wire.begin(); EEPROM.write(0, 1); }\nvoid loop() {}\n";
    testing::LogCapture::installed().take();
    json::Object warm = fqbn_args("arduino:avr:uno");
    warm.set("code", "\n " + code + "\n");
    EXPECT_EQ(*m_page->call(1, "warmup_board", warm).as_object().find("result"), json::Value());
    std::vector<std::string> log;
    ASSERT_TRUE(wait_for_log("[Warmup:rel] SUCCESS for arduino:avr:uno", log))
        << fmt::format("{}", fmt::join(log, "\n"));

    // The warm-up compiled the Core and the libraries of the sketch's includes, not the sketch.
    const fs::path build = engine::pipeline::build_cache::build_folder_path(
        engine::pipeline::build_cache::build_cache_root(temp.path() / "tmp"), uno(),
        engine::build_services::CompileProfileKind::release);
    const std::vector<fs::path> warmed = {build / "core" / "core.a",
                                          build / "libraries" / "Wire" / "Wire.cpp.o",
                                          build / "libraries" / "Wire" / "utility" / "twi.c.o"};
    std::vector<FileStamp> before;
    for (const fs::path& file : warmed) {
        before.push_back(stamp_of(file));
        ASSERT_NE(before.back(), FileStamp{}) << file;
    }

    const json::Object compiled =
        result_document(m_page->call(2, "compile_sketch", compile_args(code, run_id(8))));
    ASSERT_FALSE(compiled.empty());
    EXPECT_EQ(fs::path(compiled.find("path")->as_string()), build);
    for (std::size_t i = 0; i < warmed.size(); ++i) {
        EXPECT_EQ(stamp_of(warmed[i]), before[i]) << warmed[i] << " was compiled again";
    }
}

// The page's board text is resolved as a compile resolves it: an option the board does not have is
// refused at once instead of being queued for a warm-up that can never build.
TEST_F(CompileSketchOverHost, PrewarmNowResolvesThePageBoardTextBeforeQueueing) {
    json::Object bogus;
    bogus.set("board", "arduino:avr:uno:nosuchmenu=x");
    EXPECT_FALSE(error_text(m_page->call(1, "run_prewarm_now", bogus)).empty());
}

// A warm-up's board is decoded where the request comes in: a text the resolver passes but that is no
// board is refused by the request itself, never queued for a worker to refuse later.
TEST_F(CompileSketchOverHost, AWarmUpRequestRefusesABoardThatIsNoBoardBeforeQueueing) {
    const struct {
        const char* command;
        const char* key;
        const char* board;
    } rows[] = {
        {"warmup_board", "fqbn", "arduino:avr:-x"},
        {"warmup_board", "fqbn", " arduino : avr : -x "},
        {"run_prewarm_now", "board", "arduino:avr:-x"},
    };
    int id = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(fmt::format("{} '{}'", row.command, row.board));
        json::Object args;
        args.set(row.key, row.board);
        EXPECT_EQ(error_text(m_page->call(id++, row.command, args)),
                  "toolchain identity lease requires safe package:architecture:board FQBN tokens");
        EXPECT_TRUE(context.compile_accel->warmup_queue.lock()->queued_boards.empty());
    }
}

TEST_F(CompileSketchOverHost, ClearsRemoveWhatTheySayAndReportIt) {
    ASSERT_FALSE(
        result_document(m_page->call(1, "compile_sketch", compile_args(k_blink, run_id(9)))).empty());
    const fs::path builds = engine::pipeline::build_cache::build_cache_root(temp.path() / "tmp");
    const fs::path build = engine::pipeline::build_cache::build_folder_path(
        builds, uno(), engine::build_services::CompileProfileKind::release);
    ASSERT_TRUE(fs::is_directory(build));
    const std::uint64_t build_bytes = tree_bytes(build);

    // The ordinary clear takes the board's builds; the shared ccache store is not its business.
    const json::Value cleared =
        m_page->call(2, "clear_board_first_project_compile_cache", fqbn_args("arduino:avr:uno"));
    const json::Object& report = cleared.as_object().find("result")->as_object();
    EXPECT_EQ(report.find("fqbn")->as_string(), "arduino:avr:uno");
    EXPECT_GT(report.find("removed_entries")->as_u64(), 0U);
    EXPECT_GE(report.find("removed_bytes")->as_u64(), build_bytes);
    EXPECT_EQ(*report.find("reset_scope"), json::Value("first-project-full-fqbn"));
    EXPECT_EQ(*report.find("force_rebuild_pending"), json::Value(false));
    EXPECT_FALSE(fs::exists(build));

    // The deep refresh takes what the board's builds left in the caches every project shares, its parts of
    // them; on the board then cold it removes nothing. Either leaves the next build forced; an ordinary
    // clear takes that back.
    const auto deep_refresh = [&](int call) {
        return m_page->call(call, "clear_board_compile_cache", fqbn_args("arduino:avr:uno"))
            .as_object()
            .find("result")
            ->as_object();
    };
    const json::Object shared = deep_refresh(30);
    EXPECT_GT(shared.find("removed_entries")->as_u64(), 0U);
    for (const fs::path& part : engine::sysroot::board_cache_parts(s_sysroot->root, {"arduino", "avr", "uno"})) {
        EXPECT_FALSE(fs::exists(part)) << part;
    }
    const json::Object deep = deep_refresh(3);
    EXPECT_EQ(deep.find("removed_entries")->as_u64(), 0U);
    EXPECT_EQ(deep.find("removed_bytes")->as_u64(), 0U);
    EXPECT_EQ(*deep.find("force_rebuild_pending"), json::Value(true));
    const auto markers = engine::pipeline::build_cache::board_force_rebuild_marker_paths(builds, uno());
    EXPECT_TRUE(std::ranges::any_of(markers, [](const fs::path& marker) { return fs::exists(marker); }));
    m_page->call(4, "clear_board_first_project_compile_cache", fqbn_args("arduino:avr:uno"));
    EXPECT_TRUE(std::ranges::none_of(markers, [](const fs::path& marker) { return fs::exists(marker); }));

    // No validated quick-fast Core here: the ready-install reset refuses.
    EXPECT_EQ(error_text(m_page->call(5, "clear_board_ready_install_project_compile_cache",
                                      fqbn_args("arduino:avr:uno"))),
              "ready-install cache reset requires an exact-target validated QuickFast Core");

    // No board, no cache of it: the clear is refused instead of reporting a clear of nothing.
    EXPECT_EQ(error_text(m_page->call(6, "clear_board_compile_cache", fqbn_args(""))),
              "Invalid board scope '': expected package:architecture:board with optional FQBN menu options.");
}

// A package described only by library.json keeps its sources below "src", some in a sub-folder:
// the compile finds its header and links what every source defines.
TEST_F(CompileSketchOverHost, ALibraryJsonPackageWithItsSourcesBelowSrcCompiles) {
    context.paths.data_root = []() -> Result<fs::path> { return s_sysroot->root; };
    const fs::path library = s_sysroot->root / "libraries" / "arduino_avr_uno" / "JsonOnly";
    struct Removed {
        fs::path folder;
        ~Removed() { fs::remove_all(folder); }
    } removed{library};
    testing::write_tree_file(library / "library.json", R"({"name": "JsonOnly", "version": "1.0.0"})");
    testing::write_tree_file(library / "src" / "JsonOnly.h",
                             "#pragma once\nint json_only_first();\nint json_only_second();\n");
    testing::write_tree_file(library / "src" / "JsonOnly.cpp",
                             "#include \"JsonOnly.h\"\nint json_only_first() { return 3; }\n");
    testing::write_tree_file(library / "src" / "detail" / "second.cpp",
                             "#include \"../JsonOnly.h\"\nint json_only_second() { return 4; }\n");
    const std::string sketch =
        "#include <JsonOnly.h>\nvoid setup() { Serial.begin(9600); Serial.println(json_only_first() + "
        "json_only_second()); }\n"
        "void loop() {}\n";
    const json::Object built =
        result_document(m_page->call(1, "compile_sketch", compile_args(sketch, run_id(1))));
    EXPECT_FALSE(built.empty());
    // The copy follows the package: a changed source is what the next compile reads.
    testing::write_tree_file(
        library / "src" / "detail" / "second.cpp",
        "#include \"../JsonOnly.h\"\nint json_only_second() { return zarn_undefined; }\n");
    EXPECT_NE(
        error_text(m_page->call(2, "compile_sketch", compile_args(sketch, run_id(2)))).find("zarn_undefined"),
        std::string::npos);
}

// Once a compile answered, its build folder is the next compile's to clear: the compile wrote its cache
// access mark before it answered, never after.
TEST_F(CompileSketchOverHost, ACompileWritesItsBuildFolderOnlyBeforeItAnswers) {
    const json::Object built = result_document(m_page->call(1, "compile_sketch", compile_args(k_blink, run_id(80))));
    ASSERT_FALSE(built.empty());
    const fs::path marker = fs::path(built.find("path")->as_string()) / accel::k_cache_access_marker_name;
    EXPECT_TRUE(fs::exists(marker)) << marker;
}

TEST_F(CompileSketchOverHost, AClearDuringACompileWaitsForItAndThenTakesItsBuild) {
    const std::string code = std::string(k_blink) + "int clear_waits_marker = 1;\n";
    m_page->send(1, "compile_sketch", compile_args(code, run_id(10)));
    m_page->wait_for_event("build-log", "[Timing DIAG] compile_phase_start");
    m_page->send(2, "clear_board_first_project_compile_cache", fqbn_args("arduino:avr:uno"));

    // The compile is not cancelled; the clear then removes the build it made.
    const json::Object compiled = result_document(m_page->answer(1));
    ASSERT_FALSE(compiled.empty());
    const json::Value cleared = m_page->answer(2);
    ASSERT_EQ(*cleared.as_object().find("ok"), json::Value(true)) << json::write(cleared);
    EXPECT_GT(cleared.as_object().find("result")->as_object().find("removed_entries")->as_u64(), 0U);
    EXPECT_FALSE(fs::exists(compiled.find("path")->as_string()));
}

// A library index on 127.0.0.1 offering "Adafruit Unified Sensor", whose archive holds `header`; the
// toolchain root's CLI configuration names it while it lives, and the library it installed goes with it.
// The CLI keeps the index it fetched and the archive it downloaded in the toolchain root, which a suite's
// tests share: they go too, or the next served index would be read as this one and its archive taken
// from the download cache.
class ServedUnifiedSensor {
public:
    ServedUnifiedSensor(const fs::path& root, const fs::path& work, std::string_view header)
        : m_config(root / "arduino-cli.yaml"),
          m_config_text(testing::read_file(m_config)),
          m_installed(root / "sketchbook" / "libraries" / "Adafruit_Unified_Sensor"),
          m_fetched{root / "library_index.json", root / "cache" / "libraries" / k_archive_name} {
        const fs::path folder = work / "zip" / "Adafruit_Unified_Sensor";
        testing::write_tree_file(folder / "library.properties",
                                 "name=Adafruit Unified Sensor\nversion=1.0.0\narchitectures=*\n");
        testing::write_tree_file(folder / "src" / std::string(header), "#pragma once\n");
        const fs::path archive = work / k_archive_name;
        const auto zipped =
            testing::run_command(fmt::format("cd '{}' && zip -qr '{}' Adafruit_Unified_Sensor 2>&1",
                                             (work / "zip").string(), archive.string()));
        EXPECT_EQ(zipped.exit_code, 0) << zipped.output;
        m_server.emplace(std::map<std::string, platform::http::testing::CannedResponse>{}, work);
        const std::string sha256 =
            testing::run_command(fmt::format("sha256sum '{}'", archive.string())).output.substr(0, 64);
        testing::write_file(
            work / "library_index.json",
            fmt::format(
                R"({{"libraries":[{{"name":"Adafruit Unified Sensor","version":"1.0.0","author":"Zarn",)"
                R"("sentence":"Sensors","url":"{}/{}","archiveFileName":"{}","size":{},)"
                R"("checksum":"SHA-256:{}"}}]}})",
                m_server->base_url(), archive.filename().string(), archive.filename().string(),
                fs::file_size(archive), sha256));
        testing::write_file(m_config,
                            m_config_text + fmt::format("library:\n  index_url: {}/library_index.json\n",
                                                        m_server->base_url()));
    }
    ~ServedUnifiedSensor() {
        testing::write_file(m_config, m_config_text);
        fs::remove_all(m_installed);
        for (const fs::path& file : m_fetched) {
            fs::remove(file);
        }
    }
    ServedUnifiedSensor(const ServedUnifiedSensor&) = delete;
    ServedUnifiedSensor& operator=(const ServedUnifiedSensor&) = delete;

private:
    static constexpr std::string_view k_archive_name = "Adafruit_Unified_Sensor-1.0.0.zip";

    fs::path m_config;
    std::string m_config_text;
    fs::path m_installed;
    std::vector<fs::path> m_fetched;
    std::optional<platform::http::testing::LoopbackServer> m_server;
};

std::size_t occurrences(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The repair of a build that lacks a library: what the error names is installed and the build tried
// again, at most three times.
TEST_F(CompileSketchOverHost, AMissingHeaderIsInstalledOncePerRepairAndTheThirdFailureEndsTheCompile) {
    ZARN_REQUIRE_TOOL("zip");
    // The library the index offers does not hold the header, so every attempt fails alike.
    const ServedUnifiedSensor index(s_sysroot->root, temp.path() / "served", "Unified.h");
    const std::string code = "#include <Adafruit_Sensor.h>\nvoid setup() {}\nvoid loop() {}\n";
    const std::string error = error_text(m_page->call(1, "compile_sketch", compile_args(code, run_id(11))));
    EXPECT_NE(error.find("Adafruit_Sensor.h: No such file or directory"), std::string::npos) << error;

    const std::vector<std::string> lines = build_log();
    const std::string log = fmt::format("{}", fmt::join(lines, ""));
    for (const int attempt : {1, 2}) {
        EXPECT_EQ(occurrences(lines, fmt::format("[AutoFix] Compile attempt {} failed. Installing inferred "
                                                 "dependencies before retry...\n",
                                                 attempt)),
                  1U)
            << log;
    }
    EXPECT_EQ(occurrences(lines, "[AutoFix] Compile attempt 3 failed"), 0U) << log;
    // Named by the header and again by the text as a dependency: installed once per repair.
    EXPECT_EQ(occurrences(
                  lines, "[AutoFix] Installed/verified Adafruit Unified Sensor (header:Adafruit_Sensor.h)\n"),
              2U)
        << log;
    EXPECT_EQ(occurrences(lines, "(linker:undefined-reference)"), 0U) << log;
    EXPECT_EQ(
        occurrences(lines, "[AutoFix] Install failed Adafruit Sensor Library (header:Adafruit_Sensor.h) -> "),
        2U)
        << log;
}

// The library a repair installs is found by the next attempt, which builds the firmware.
TEST_F(CompileSketchOverHost, TheAttemptAfterARepairUsesTheInstalledLibraryAndBuildsTheFirmware) {
    ZARN_REQUIRE_TOOL("zip");
    const ServedUnifiedSensor index(s_sysroot->root, temp.path() / "served", "Adafruit_Sensor.h");
    const std::string code = "#include <Adafruit_Sensor.h>\nvoid setup() {}\nvoid loop() {}\n";
    const json::Object result =
        result_document(m_page->call(1, "compile_sketch", compile_args(code, run_id(12))));

    const std::vector<std::string> lines = build_log();
    const std::string log = fmt::format("{}", fmt::join(lines, ""));
    ASSERT_FALSE(result.empty()) << log;
    EXPECT_EQ(occurrences(lines,
                          "[AutoFix] Compile attempt 1 failed. Installing inferred dependencies "
                          "before retry...\n"),
              1U)
        << log;
    EXPECT_EQ(occurrences(
                  lines, "[AutoFix] Installed/verified Adafruit Unified Sensor (header:Adafruit_Sensor.h)\n"),
              1U)
        << log;
    EXPECT_EQ(occurrences(lines, "[AutoFix] Compile attempt 2 failed"), 0U) << log;
    const std::string installed =
        (s_sysroot->root / "sketchbook" / "libraries" / "Adafruit_Unified_Sensor").string();
    std::vector<std::string> arduino_libraries;
    for (const json::Value& folder : result.find("arduinoLibraries")->as_array()) {
        arduino_libraries.push_back(folder.as_string());
    }
    EXPECT_EQ(arduino_libraries, std::vector<std::string>{installed}) << log;
    std::vector<std::string> artifacts;
    for (const json::Value& artifact : result.find("artifacts")->as_array()) {
        artifacts.push_back(fs::path(artifact.as_string()).extension().string());
    }
    EXPECT_NE(std::ranges::find(artifacts, ".hex"), artifacts.end()) << log;
}

// A fast build's CLI configuration names an empty sketchbook: only the resolved libraries reach it, so
// the attempt after a repair finds the installed library only by resolving again.
TEST_F(QualificationCompileOverHost, AFastBuildAfterARepairUsesTheInstalledLibrary) {
    ZARN_REQUIRE_TOOL("zip");
    const ServedUnifiedSensor index(s_sysroot->root, temp.path() / "served", "Adafruit_Sensor.h");
    json::Object args;
    args.set("code", "#include <Adafruit_Sensor.h>\nvoid setup() {}\nvoid loop() {}\n");
    args.set("fqbn", "arduino:avr:uno");
    args.set("qualification", true);
    args.set("qualificationToken", k_qualification_token);
    args.set("qualificationOperation", "compile");
    args.set("qualificationProfile", "quick-fast");
    const json::Object result = result_document(m_page->call(1, "compile_sketch", args));
    ASSERT_FALSE(result.empty());
    const fs::path build = result.find("path")->as_string();
    EXPECT_TRUE(fs::is_regular_file(build / (build.filename().string() + ".ino.hex"))) << build;
    EXPECT_TRUE(fs::is_directory(s_sysroot->root / "sketchbook" / "libraries" / "Adafruit_Unified_Sensor"));
}

json::Object qualification_args(std::string_view code) {
    json::Object args;
    args.set("code", code);
    args.set("fqbn", "arduino:avr:uno");
    args.set("qualification", true);
    args.set("qualificationToken", k_qualification_token);
    return args;
}

json::Object compile_probe_args(std::string_view profile, std::string_view code, int run) {
    json::Object args = qualification_args(code);
    args.set("runId", run_id(run));
    args.set("qualificationOperation", "compile");
    args.set("qualificationProfile", profile);
    return args;
}

json::Object quick_fast_probe_args(std::string_view code, int run) {
    return compile_probe_args("quick-fast", code, run);
}

// A flat sketchbook library whose function lives in a sub-folder compiles from its recursive shim, not
// from the sketchbook copy (which cannot link it), whatever the profile; an edit in that sub-folder is what
// the next compile reads.
TEST_F(QualificationCompileOverHost, AFlatSketchbookLibraryWithSourcesInASubFolderBuildsFromItsShim) {
    struct Row {
        std::string_view name;
        std::function<json::Object(std::string_view code, int run)> args;
    };
    const Row rows[] = {
        {"release", [](std::string_view code, int run) { return compile_args(code, run_id(run)); }},
        {"portable-fast",
         [](std::string_view code, int run) { return compile_probe_args("portable-fast", code, run); }},
    };
    const fs::path library = s_sysroot->root / "sketchbook" / "libraries" / "FlatDrv";
    struct Removed {
        fs::path folder;
        ~Removed() { fs::remove_all(folder); }
    } removed{library};
    int run = 70;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::write_tree_file(library / "FlatDrv.h", "#pragma once\nint flat_value();\n");
        testing::write_tree_file(
            library / "FlatDrv.cpp",
            "#include \"drivers/helper.h\"\nint flat_value() { return helper_value() + 1; }\n");
        testing::write_tree_file(library / "drivers" / "helper.h",
                                 "#ifdef __cplusplus\nextern \"C\"\n#endif\nint helper_value(void);\n");
        testing::write_tree_file(library / "drivers" / "helper.c", "int helper_value(void) { return 41; }\n");
        const std::string sketch = fmt::format(
            "#include <FlatDrv.h>\nvoid setup() {{ Serial.begin(9600); Serial.println(flat_value()); "
            "Serial.println(\"{}\"); }}\nvoid loop() {{}}\n",
            row.name);
        const json::Object built =
            result_document(m_page->call(run, "compile_sketch", row.args(sketch, run)));
        ++run;
        ASSERT_FALSE(built.empty());
        const std::string tables = usage_tables(built.find("log")->as_string());
        EXPECT_NE(tables.find("/FlatDrv_recursive_"), std::string::npos) << tables;
        EXPECT_EQ(tables.find(library.string()), std::string::npos) << tables;

        testing::write_tree_file(library / "drivers" / "helper.c",
                                 "int helper_value(void) { return zarn_undefined; }\n");
        EXPECT_NE(
            error_text(m_page->call(run, "compile_sketch", row.args(sketch, run))).find("zarn_undefined"),
            std::string::npos);
        ++run;
    }
}

// Under the quick-fast probe a one-line change relinks without the Arduino CLI, commits its metadata and
// runs; the unchanged repeat is reused.
TEST_F(QualificationCompileOverHost, AOneLineChangeOfAQuickFastProbeRelinksWithoutTheCli) {
    ZARN_REQUIRE_TOOL("simavr");
    ASSERT_FALSE(
        result_document(m_page->call(1, "compile_sketch",
                                     quick_fast_probe_args(testing::printing_uno_sketch("before"), 1)))
            .empty());
    const json::Object relinked = result_document(
        m_page->call(2, "compile_sketch", quick_fast_probe_args(testing::printing_uno_sketch("after"), 2)));
    ASSERT_FALSE(relinked.empty());
    const std::string log = relinked.find("log")->as_string();
    const json::Object& diagnostics = relinked.find("diagnostics")->as_object();
    EXPECT_EQ(diagnostics.find("buildMode")->as_string(), "fast-relink") << log;
    EXPECT_EQ(*diagnostics.find("timing")->as_object().find("arduinoCliChildWallMs"), json::Value()) << log;
    EXPECT_NE(log.find("[DIAG] Fast Relink completed in "), std::string::npos) << log;
    EXPECT_NE(log.find("[DIAG] Compile evidence: warning_count=0"), std::string::npos) << log;
    const fs::path build = relinked.find("path")->as_string();
    const std::string name = build.filename().string();
    const std::string simulated = testing::simavr_output(build / (build.filename().string() + ".ino.elf"));
    EXPECT_NE(simulated.find("after"), std::string::npos) << simulated;
    const fs::path meta = build.parent_path().parent_path() /
                          engine::pipeline::build_cache::k_metadata_folder_name /
                          ("meta_" + name.substr(std::string("sketch_").size()) + ".json");
    EXPECT_TRUE(testing::read_file(meta).starts_with("{\"schema_version\":3,")) << meta;

    const json::Object repeated = result_document(
        m_page->call(3, "compile_sketch", quick_fast_probe_args(testing::printing_uno_sketch("after"), 3)));
    ASSERT_FALSE(repeated.empty());
    EXPECT_NE(repeated.find("log")->as_string().find("Cached build (Exact Match)"), std::string::npos)
        << repeated.find("log")->as_string();
}

// Every file below the folder with its size and last-write time: what "nothing written" compares.
std::map<std::string, std::string> folder_state(const fs::path& folder) {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        state[entry.path().string()] =
            fmt::format("{} {}.{}", info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    }
    return state;
}

// A core header edited while a build that leaves relink evidence runs (a Release build that commits a
// NativeRelink baseline, a Fast Relink) and put back byte for byte before it ends: the build is
// delivered, but no later compile reuses it as it is, since it may hold what the file held meanwhile.
TEST_F(QualificationCompileOverHost, AnInputEditedDuringARelinkAndPutBackIsBuiltAgain) {
    // The file clock of the app and of the compiles it starts, moved on by hand.
    platform::fs::testing::FakeDisk disk;
    // The prebuild hooks wait, from the moment the test takes "go" away, until it gives it back. They run
    // in the build's box: their signals live in the board's build cache, which the box may write.
    const fs::path state = board_build_cache() / "hook-relink-edits";
    fs::create_directories(state);
    testing::write_file(state / "go", "");
    const fs::path platform =
        fs::directory_iterator(s_sysroot->root / "packages" / "arduino" / "hardware" / "avr")->path();
    const AddedPlatformLines hook(platform / "platform.txt", fmt::format(
        "\nrecipe.hooks.prebuild.1.pattern=/bin/sh -c \"touch '{0}/started'; "
        "while [ ! -e '{0}/go' ]; do sleep 0.05; done\"\n",
        state.string()));
    const fs::path header = platform / "cores" / "arduino" / "Arduino.h";
    struct Row {
        std::string_view name;
        // The compile the edited one starts from, if any.
        std::optional<std::string> before;
        std::string edited;
        std::function<json::Object(std::string_view code, int run)> args;
        std::function<void(const json::Object& built)> expect_route;
    };
    const Row rows[] = {
        {"a Release build that commits a NativeRelink baseline", std::nullopt,
         "void setup() { pinMode(13, OUTPUT); }\nvoid loop() { delay(3); }\n",
         [](std::string_view code, int run) {
             json::Object args = qualification_args(code);
             args.set("runId", run_id(run));
             return args;
         },
         [](const json::Object& built) {
             const std::string log = built.find("log")->as_string();
             // Committed, or left out as the edit made it: the build took the baseline's route.
             EXPECT_TRUE(log.find("NativeRelink AVR Release baseline committed") != std::string::npos ||
                         log.find("NativeRelink baseline capture skipped; Arduino CLI result remains valid: "
                                  "NativeRelink dependency evidence is incomplete") != std::string::npos)
                 << log;
         }},
        {"a Fast Relink", testing::printing_uno_sketch("before"), testing::printing_uno_sketch("after"),
         quick_fast_probe_args,
         [](const json::Object& built) {
             EXPECT_EQ(built.find("diagnostics")->as_object().find("buildMode")->as_string(), "fast-relink")
                 << built.find("log")->as_string();
         }},
    };
    int call = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto compile = [&](std::string_view code) {
            ++call;
            return result_document(m_page->call(call, "compile_sketch", row.args(code, call)));
        };
        if (row.before) {
            ASSERT_FALSE(compile(*row.before).empty());
        }
        // Settled, so that the files' identities may stand for their contents.
        disk.settle();
        fs::remove(state / "go");
        fs::remove(state / "started");
        auto building = std::async(std::launch::async, [&] { return compile(row.edited); });
        ASSERT_TRUE(
            testing::eventually([&] { return fs::exists(state / "started"); }, std::chrono::seconds(300)));
        const std::string original = testing::read_file(header);
        testing::write_file(header, original + "\n#error edited\n");
        testing::write_file(header, original);
        testing::write_file(state / "go", "");
        const json::Object built = building.get();
        ASSERT_FALSE(built.empty());
        row.expect_route(built);

        const json::Object again = compile(row.edited);
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(again.find("log")->as_string().find("Cached build (Exact Match)"), std::string::npos)
            << again.find("log")->as_string();
    }
}

// A sketch as people write it, with blank and indented blank lines and four platform libraries: each of
// ten one-line changes in a row relinks, and no object of the core or the libraries is written again.
TEST_F(QualificationCompileOverHost, TenOneLineChangesOfASketchWithBlankLinesEachRelink) {
    const auto sketch = [](int wait) {
        return fmt::format(
            "#include <EEPROM.h>\n#include <SPI.h>\n#include <SoftwareSerial.h>\n#include <Wire.h>\n\n"
            "SoftwareSerial port(10, 11);\n\nvoid setup() {{\n  pinMode(LED_BUILTIN, OUTPUT);\n  "
            "SPI.begin();\n"
            "  Wire.begin();\n  port.begin(9600);\n}}\n\nvoid loop() {{\n  digitalWrite(LED_BUILTIN, "
            "HIGH);\n  \n"
            "  delay({});\n  digitalWrite(LED_BUILTIN, EEPROM.read(0) & 1);\n  delay(1000);\n}}\n",
            wait);
    };
    const json::Object first =
        result_document(m_page->call(1, "compile_sketch", quick_fast_probe_args(sketch(100), 1)));
    ASSERT_FALSE(first.empty());
    const fs::path build = first.find("path")->as_string();
    const auto dependency_objects = [&] {
        std::map<std::string, std::string> state = folder_state(build / "core");
        state.merge(folder_state(build / "libraries"));
        return state;
    };
    const std::map<std::string, std::string> built = dependency_objects();
    ASSERT_GT(built.size(), 20u);
    for (int change = 1; change <= 10; ++change) {
        SCOPED_TRACE(change);
        const json::Object relinked = result_document(m_page->call(
            1 + change, "compile_sketch", quick_fast_probe_args(sketch(100 + change), 1 + change)));
        ASSERT_FALSE(relinked.empty());
        const std::string log = relinked.find("log")->as_string();
        EXPECT_EQ(relinked.find("diagnostics")->as_object().find("buildMode")->as_string(), "fast-relink")
            << log;
        EXPECT_NE(log.find("[DIAG] Fast Relink completed in "), std::string::npos) << log;
        EXPECT_EQ(relinked.find("path")->as_string(), build.string());
        EXPECT_EQ(dependency_objects(), built);
    }
}

// A relink that fails on the sketch's own error falls back once; the full compile reports the compiler's
// error, and the next good change builds firmware that runs.
TEST_F(QualificationCompileOverHost, ACompileErrorFallsBackToOneFullCompileAndTheNextChangeWorks) {
    ZARN_REQUIRE_TOOL("simavr");
    ASSERT_FALSE(result_document(m_page->call(1, "compile_sketch",
                                              quick_fast_probe_args(testing::printing_uno_sketch("good"), 1)))
                     .empty());
    // The relink's compile error sends the compile to the Arduino CLI, which reports the compiler's error.
    const std::string error = error_text(
        m_page->call(2, "compile_sketch",
                     quick_fast_probe_args("void setup() { undeclared_call(); }\nvoid loop() {}\n", 2)));
    EXPECT_NE(error.find("undeclared_call"), std::string::npos) << error;
    const json::Object fixed = result_document(
        m_page->call(3, "compile_sketch", quick_fast_probe_args(testing::printing_uno_sketch("fixed"), 3)));
    ASSERT_FALSE(fixed.empty());
    const fs::path build = fixed.find("path")->as_string();
    const std::string simulated = testing::simavr_output(build / (build.filename().string() + ".ino.elf"));
    EXPECT_NE(simulated.find("fixed"), std::string::npos) << simulated;
}

// A sketch that starts including a platform library passes the dependency gate; its firmware runs.
TEST_F(QualificationCompileOverHost, ANewPlatformLibraryPassesTheDependencyGateAndTheFirmwareRuns) {
    ZARN_REQUIRE_TOOL("simavr");
    ASSERT_FALSE(
        result_document(m_page->call(1, "compile_sketch",
                                     quick_fast_probe_args(testing::printing_uno_sketch("plain"), 1)))
            .empty());
    const json::Object soft = result_document(
        m_page->call(2, "compile_sketch",
                     quick_fast_probe_args("#include <SoftwareSerial.h>\nSoftwareSerial port(10, 11);\n" +
                                               testing::printing_uno_sketch("with SoftwareSerial"),
                                           2)));
    ASSERT_FALSE(soft.empty());
    // SoftwareSerial has one provider among the platform's libraries: the gate adds its rows and relinks.
    EXPECT_NE(soft.find("log")->as_string().find("| profile: qfast2 | path: fast-relink"), std::string::npos)
        << soft.find("log")->as_string();
    const fs::path build = soft.find("path")->as_string();
    const std::string simulated = testing::simavr_output(build / (build.filename().string() + ".ino.elf"));
    EXPECT_NE(simulated.find("with SoftwareSerial"), std::string::npos) << simulated;
}

json::Object recipe_observation_args(const fs::path& build, std::string_view token,
                                     std::string_view operation, std::string_view profile) {
    json::Object args;
    args.set("fqbn", "arduino:avr:uno");
    args.set("buildPath", build.string());
    args.set("qualificationToken", token);
    args.set("qualificationOperation", operation);
    args.set("qualificationProfile", profile);
    return args;
}

// A quick-fast probe build observed as a recipe capability candidate: the members in order, the same
// baseline twice, and a duplicated sketch row that blocks the sketch compile and moves the baseline.
TEST_F(QualificationCompileOverHost, AQuickFastProbeBuildIsObservedAsARecipeCapabilityCandidate) {
    const json::Object built = result_document(m_page->call(
        1, "compile_sketch", quick_fast_probe_args(testing::printing_uno_sketch("observed"), 1)));
    ASSERT_FALSE(built.empty());
    const fs::path build = built.find("path")->as_string();
    const json::Object args =
        recipe_observation_args(build, k_qualification_token, " compile ", "quick-fast");
    const json::Value first = m_page->call(2, "observe_forge_recipe_capability", args);
    ASSERT_EQ(*first.as_object().find("ok"), json::Value(true)) << json::write(first);
    const json::Object& candidate = first.as_object().find("result")->as_object();
    const std::string shown = json::write(json::Value{candidate});
    std::vector<std::string> members;
    for (const auto& member : candidate) {
        members.push_back(member.key);
    }
    EXPECT_EQ(members,
              (std::vector<std::string>{
                  "schemaVersion", "baselineSha256", "intent", "capabilities", "observedResponseFiles",
                  "observedPrebuildHooks", "artifactRolesComplete", "capabilityGatePassed",
                  "requiredCapabilities", "missingCapabilities", "blockers", "observationOnly"}));
    EXPECT_EQ(*candidate.find("schemaVersion"), json::Value(2)) << shown;
    EXPECT_EQ(*candidate.find("intent"), json::Value("compile")) << shown;
    EXPECT_EQ(*candidate.find("observationOnly"), json::Value(true)) << shown;
    const std::string baseline = candidate.find("baselineSha256")->as_string();
    EXPECT_TRUE(hash::is_sha256_hex(baseline)) << shown;
    const json::Array& required = candidate.find("requiredCapabilities")->as_array();
    ASSERT_GE(required.size(), 4u) << shown;
    EXPECT_EQ(json::Array(required.begin(), required.begin() + 4),
              (json::Array{"sketch_compile", "core_archive_reuse", "direct_link", "artifact_roles_complete"}))
        << shown;
    EXPECT_EQ(*candidate.find("capabilities")->as_object().find("libraryGraphTransition"),
              json::Value(false));
    EXPECT_EQ(*candidate.find("capabilityGatePassed"),
              json::Value(candidate.find("missingCapabilities")->as_array().empty()))
        << shown;
    const json::Value second = m_page->call(3, "observe_forge_recipe_capability", args);
    EXPECT_EQ(second.as_object().find("result")->as_object().find("baselineSha256")->as_string(), baseline);

    // The sketch row twice.
    const fs::path ccdb = build / "compile_commands.json";
    auto rows = json::parse(testing::read_file(ccdb));
    ASSERT_TRUE(rows);
    json::Array doubled = rows->as_array();
    const auto sketch_row = std::ranges::find_if(doubled, [](const json::Value& row) {
        return row.as_object().find("file")->as_string().ends_with(".ino.cpp");
    });
    ASSERT_NE(sketch_row, doubled.end());
    doubled.push_back(*sketch_row);
    testing::write_tree_file(ccdb, json::write(json::Value{doubled}));
    const json::Value blocked = m_page->call(4, "observe_forge_recipe_capability", args);
    const json::Object& refused = blocked.as_object().find("result")->as_object();
    EXPECT_NE(refused.find("baselineSha256")->as_string(), baseline);
    EXPECT_EQ(*refused.find("capabilityGatePassed"), json::Value(false));
    EXPECT_EQ(refused.find("missingCapabilities")->as_array().front(), json::Value("sketch_compile"));
    const std::string& blocker =
        refused.find("blockers")->as_object().find("sketch_compile")->as_array().front().as_string();
    EXPECT_TRUE(blocker.ends_with("observed 2")) << blocker;
}

// Refused observations answer with their texts and leave the build folder as it was.
TEST_F(QualificationCompileOverHost, ARefusedRecipeObservationAnswersItsTextAndWritesNothing) {
    const json::Object built = result_document(
        m_page->call(1, "compile_sketch", quick_fast_probe_args(testing::printing_uno_sketch("refused"), 1)));
    ASSERT_FALSE(built.empty());
    const fs::path build = built.find("path")->as_string();
    const fs::path outside = temp.path() / "outside" / build.filename();
    fs::create_directories(outside.parent_path());
    fs::copy(build, outside, fs::copy_options::recursive);
    const std::string wrong_token(64, 'f');
    constexpr std::string_view unavailable = "Zarn Forge recipe capability observation unavailable: ";
    struct Case {
        std::string name;
        fs::path build;
        std::string token;
        std::string profile;
        std::string operation;
        std::string file;  // replaced first, when named
        std::string contents;
        std::string error;
    };
    const std::vector<Case> cases{
        {"wrong token", build, wrong_token, "quick-fast", "compile", "", "",
         "Zarn Forge NativeRelink qualification is unavailable for this process/request."},
        {"portable upload", build, std::string(k_qualification_token), "portable-fast", "upload-ready", "",
         "",
         "Zarn Forge supports portable-fast only for compile; quick-fast for compile or upload-ready; "
         "shared-fast is upload-ready evidence."},
        {"outside the cache", outside, std::string(k_qualification_token), "quick-fast", "compile", "", "",
         std::string(unavailable) + "qualification baseline escaped the Zarn build cache"},
        {"empty options", build, std::string(k_qualification_token), "quick-fast", "compile",
         "build.options.json", "",
         std::string(unavailable) +
             "build.options.json evidence size is outside the bounded contract: 0 bytes"},
    };
    int call = 1;
    for (const Case& c : cases) {
        if (!c.file.empty()) {
            testing::write_tree_file(c.build / c.file, c.contents);
        }
        const auto before = folder_state(c.build);
        const json::Value answer =
            m_page->call(++call, "observe_forge_recipe_capability",
                         recipe_observation_args(c.build, c.token, c.operation, c.profile));
        EXPECT_EQ(error_text(answer), c.error) << c.name;
        EXPECT_EQ(folder_state(c.build), before) << c.name;
    }
    testing::write_tree_file(build / "build.options.json",
                             testing::read_file(outside / "build.options.json"));
    testing::write_tree_file(build / "compile_commands.json", "[]");
    const auto before = folder_state(build);
    const std::string error = error_text(
        m_page->call(++call, "observe_forge_recipe_capability",
                     recipe_observation_args(build, k_qualification_token, "compile", "quick-fast")));
    EXPECT_TRUE(error.starts_with(unavailable)) << error;
    EXPECT_EQ(folder_state(build), before);
}

// The NativeRelink state files of the build folder's board and profile.
struct BaselineFiles {
    fs::path manifest;
    fs::path source_backup;
};

BaselineFiles baseline_files(const fs::path& build) {
    for (fs::path folder = build; folder != folder.parent_path(); folder = folder.parent_path()) {
        const fs::path metadata = folder / engine::pipeline::build_cache::k_metadata_folder_name;
        if (!fs::is_directory(metadata)) {
            continue;
        }
        BaselineFiles files;
        for (const fs::directory_entry& entry : fs::directory_iterator(metadata)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("native_relink_source_") && name.ends_with("_rel.ino")) {
                files.source_backup = entry.path();
            } else if (name.starts_with("native_relink_") && name.ends_with("_rel.json")) {
                files.manifest = entry.path();
            }
        }
        return files;
    }
    return {};
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string manifest_text(const json::Object& manifest, std::string_view member) {
    const json::Value* value = manifest.find(member);
    return value != nullptr && value->kind() == json::Kind::string ? value->as_string() : std::string();
}

std::string member_digest(const json::Object& manifest, std::string_view member) {
    return manifest_text(manifest.find(member)->as_object(), "sha256");
}

// What a committed baseline of one sketch must say.
struct ExpectedBaseline {
    std::string capability;
    std::string translation;
    std::size_t library_roots = 0;
};

// A Release build of a real Uno sketch under the qualification probe leaves a certified baseline: the
// manifest binds the exact sketch bytes, the build's Core archive and firmware, and the sketch's class.
// Each case runs in a fresh build folder: the capture needs the Core objects a first build leaves.
void expect_committed_baseline(Page& page, std::string_view code, const ExpectedBaseline& expected) {
    const json::Object result = result_document(page.call(1, "compile_sketch", qualification_args(code)));
    ASSERT_FALSE(result.empty());
    const std::string log = result.find("log")->as_string();
    EXPECT_NE(
        log.find("[INFO] NativeRelink AVR Release baseline committed (authorization=qualification-probe).\n"),
        std::string::npos)
        << log;
    // The build's metadata takes the signature the baseline sealed instead of proving it again.
    EXPECT_NE(log.find("[Timing DIAG] BuildMeta dependency proof: source=sealed-native-baseline duration="),
              std::string::npos)
        << log;
    const fs::path build = result.find("path")->as_string();
    const BaselineFiles files = baseline_files(build);
    ASSERT_TRUE(fs::is_regular_file(files.manifest)) << log;
    ASSERT_TRUE(fs::is_regular_file(files.source_backup));
    EXPECT_EQ(file_bytes(files.source_backup), code);

    const auto parsed = json::parse(file_bytes(files.manifest));
    ASSERT_TRUE(parsed.has_value());
    const json::Object& manifest = parsed->as_object();
    EXPECT_EQ(manifest_text(manifest, "engineContract"), "zarn-native-relink-avr-release-compile-only-v2");
    EXPECT_EQ(manifest_text(manifest, "accessMode"), "qualification-probe");
    EXPECT_EQ(manifest_text(manifest, "capabilityClass"), expected.capability);
    EXPECT_EQ(manifest_text(manifest, "translationContract"), expected.translation);
    EXPECT_EQ(manifest.find("libraryRoots")->as_array().size(), expected.library_roots);
    EXPECT_EQ(manifest.find("libraryObjects")->as_array().empty(), expected.library_roots == 0);
    EXPECT_EQ(manifest_text(manifest.find("lastSource")->as_object(), "rawSha256"),
              hash::sha256_hex(file_bytes(files.source_backup)));
    EXPECT_EQ(member_digest(manifest, "coreArchive"),
              hash::sha256_hex(file_bytes(build / "core" / "core.a")));
    const std::string hex_name = build.filename().string() + ".ino.hex";
    bool hex_certified = false;
    for (const json::Value& artifact : manifest.find("outputs")->as_object().find("artifacts")->as_array()) {
        if (manifest_text(artifact.as_object(), "relativePath") == hex_name) {
            hex_certified = manifest_text(artifact.as_object(), "sha256") ==
                            hash::sha256_hex(file_bytes(build / hex_name));
        }
    }
    EXPECT_TRUE(hex_certified) << file_bytes(files.manifest);
}

TEST_F(QualificationCompileOverHost, AQualificationCompileOfACoreOnlySketchCommitsItsBaseline) {
    expect_committed_baseline(
        *m_page,
        "void setup() { Serial.begin(9600); pinMode(13, OUTPUT); }\n"
        "void loop() { digitalWrite(13, !digitalRead(13)); Serial.println(millis()); delay(250); }\n",
        {"avr-release-core-archive-plus-single-sketch", "direct-cpp-implicit-arduino-header-v1"});
}

// A qualification compile is no work of the user's on the board: it leaves no board success behind.
TEST_F(QualificationCompileOverHost, AQualificationCompileRecordsNoBoardSuccess) {
    const json::Object result = result_document(
        m_page->call(1, "compile_sketch", qualification_args("void setup() {}\nvoid loop() {}\n")));
    ASSERT_FALSE(result.empty());
    const json::Value history = m_page->call(2, "get_board_success_history", json::Object{});
    ASSERT_EQ(*history.as_object().find("ok"), json::Value(true)) << json::write(history);
    EXPECT_TRUE(history.as_object().find("result")->as_array().empty()) << json::write(history);
    EXPECT_FALSE(std::ranges::any_of(
        m_page->events, [](const auto& event) { return event.first == "board-success-history-changed"; }));
}

TEST_F(QualificationCompileOverHost, ASketchWithItsOwnArduinoIncludeNeedsNoSynthesizedHeader) {
    expect_committed_baseline(
        *m_page, "#include <Arduino.h>\nvoid setup() { pinMode(13, OUTPUT); }\nvoid loop() { delay(1); }\n",
        {"avr-release-core-archive-plus-single-sketch", "direct-cpp-no-auto-prototypes-v1"});
}

TEST_F(QualificationCompileOverHost, ASketchUsingWireAndEepromCommitsItsLibraryGraph) {
    expect_committed_baseline(
        *m_page,
        "#include <Wire.h>\n#include <EEPROM.h>\n"
        "void setup() { Wire.begin(); EEPROM.write(0, 1); }\n"
        "void loop() { Wire.beginTransmission(8); Wire.write(EEPROM.read(0)); Wire.endTransmission(); }\n",
        {"avr-release-bounded-library-objects-plus-single-sketch-v1",
         "direct-cpp-explicit-library-includes-v1", 2});
}

// Without the qualification flag nothing is captured; a sketch the analyzer refuses still builds, and
// its refusal is a warning that leaves no baseline behind.
TEST_F(QualificationCompileOverHost, ABaselineIsOnlyCapturedWhereItCanBeProven) {
    const std::string blink(k_blink);
    const json::Object plain =
        result_document(m_page->call(1, "compile_sketch", compile_args(blink, run_id(1))));
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(baseline_files(plain.find("path")->as_string()).manifest.empty());

    struct Row {
        std::string code;
        std::string kind;
    };
    const std::vector<Row> rows = {
        {"void setup() { later(); }\nvoid later() {}\nvoid loop() {}\n", "AutomaticPrototypeRequired"},
        {"#define LED 13\nvoid setup() { pinMode(LED, OUTPUT); }\nvoid loop() {}\n",
         "TranslationUnsupported"},
    };
    int id = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        const json::Object result =
            result_document(m_page->call(++id, "compile_sketch", qualification_args(row.code)));
        ASSERT_FALSE(result.empty());
        const fs::path build = result.find("path")->as_string();
        EXPECT_TRUE(fs::is_regular_file(build / (build.filename().string() + ".ino.hex")));
        const std::string log = result.find("log")->as_string();
        EXPECT_NE(
            log.find("[WARN] NativeRelink baseline capture skipped; Arduino CLI result remains valid: " +
                     row.kind + ": "),
            std::string::npos)
            << log;
        const BaselineFiles files = baseline_files(build);
        EXPECT_TRUE(files.manifest.empty() && files.source_backup.empty()) << files.manifest;
    }
}

// A Release build whose Core came from the Arduino CLI's build cache, not from a compile in its own
// folder, still finds the Core objects its compilation database names, and leaves a baseline.
TEST_F(QualificationCompileOverHost, AReleaseBuildOnACachedCoreLeavesABaseline) {
    const std::string code =
        "void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(analogRead(0)); delay(100); }\n";
    const json::Object first = result_document(m_page->call(2, "compile_sketch", qualification_args(code)));
    ASSERT_FALSE(first.empty());
    // Every build folder and prebuilt Core of the engine goes; the Arduino CLI keeps its Core cache.
    const fs::path builds = fs::path(first.find("path")->as_string()).parent_path().parent_path();
    fs::remove_all(builds / "build");
    fs::remove_all(builds / engine::pipeline::build_cache::k_metadata_folder_name);
    fs::remove_all(s_sysroot->root / "prebuilt_cores");
    expect_committed_baseline(
        *m_page, code,
        {"avr-release-core-archive-plus-single-sketch", "direct-cpp-implicit-arduino-header-v1"});
    bool cached_with_objects = false;
    // Our arduino-cli keeps its Core cache below the toolchain root, its data folder.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(s_sysroot->root / "build_cache")) {
        cached_with_objects =
            cached_with_objects || (entry.path().filename() == "objects" &&
                                    entry.path().parent_path().parent_path().filename() == "cores");
    }
    EXPECT_TRUE(cached_with_objects) << "the Arduino CLI's Core cache holds the objects of its archive";
}

// The firmware of a sketch: the HEX the build folder holds.
std::string firmware_of(const json::Object& result) {
    const fs::path build = result.find("path")->as_string();
    return file_bytes(build / (build.filename().string() + ".ino.hex"));
}

// Every line the compile logged, its route's diagnostics included.
std::string trace_of(const json::Object& result) {
    return result.find("qualificationDiagnosticTrace")->as_string();
}

std::string build_mode_of(const json::Object& result) {
    return result.find("diagnostics")->as_object().find("buildMode")->as_string();
}

// Transaction folders or dirty markers left in the build folder or beside the baseline.
std::vector<fs::path> transaction_leftovers(const fs::path& build) {
    std::vector<fs::path> left;
    for (const fs::path& folder : {build, baseline_files(build).manifest.parent_path()}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if ((name.starts_with(".zarn-native-relink-") && name.ends_with(".txn")) ||
                name.ends_with(".dirty")) {
                left.push_back(entry.path());
            }
        }
    }
    return left;
}

std::string counting_sketch(std::string_view text) {
    return fmt::format(
        "void setup() {{ Serial.begin(9600); }}\nvoid loop() {{ Serial.println(\"{}\"); delay(50); }}\n",
        text);
}

// A build's programs see only its inputs: a key in a home beside the build meets the compiler's own
// "No such file", however the sketch names it, and none of it reaches the log.
TEST_F(CompileSketchOverHost, ASketchNamingAFileOutsideItsBuildMeetsTheCompilersNoSuchFile) {
    const fs::path key = temp.path() / "home" / ".ssh" / "id_rsa";
    testing::write_tree_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n");
    struct Row {
        std::string_view name;
        std::string code;
    };
    const Row rows[] = {
        {"include", fmt::format("#include \"{}\"\nvoid setup() {{}}\nvoid loop() {{}}\n", key.string())},
        {"incbin", fmt::format("asm(\".section .progmem.data\\n.incbin \\\"{}\\\"\\n.text\");\n"
                               "void setup() {{}}\nvoid loop() {{}}\n",
                               key.string())},
    };
    int call = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++call;
        const std::string error =
            error_text(m_page->call(call, "compile_sketch", compile_args(row.code, run_id(100 + call))));
        // In the compiler's or the assembler's own words.
        EXPECT_TRUE(error.find(key.string() + ": No such file or directory") != std::string::npos ||
                    error.find("file not found: " + key.string()) != std::string::npos)
            << error;
        EXPECT_EQ(error.find("b3BlbnNzaC1rZXktdjEAAAAA"), std::string::npos) << error;
        EXPECT_EQ(error.find("BEGIN OPENSSH"), std::string::npos) << error;
    }
}

// A platform's hook line runs in the build's box: it writes its build's caches, but neither reads a key
// in a home beside the build nor writes a start-up file there.
TEST_F(CompileSketchOverHost, APlatformsHookCannotReadOrWriteOutsideItsBuild) {
    const fs::path home = temp.path() / "home";
    testing::write_tree_file(home / ".ssh" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE\n");
    const fs::path seen = board_build_cache() / "hook-box";
    fs::create_directories(seen);
    const fs::path platform =
        fs::directory_iterator(s_sysroot->root / "packages" / "arduino" / "hardware" / "avr")->path();
    const AddedPlatformLines hook(
        platform / "platform.txt",
        fmt::format("\nrecipe.hooks.prebuild.1.pattern=/bin/sh -c \"cat '{0}/.ssh/id_rsa' > '{1}/read' 2>&1; "
                    "(echo x >> '{0}/.bashrc') 2>> '{1}/written'; echo ran > '{1}/ran'\"\n",
                    home.string(), seen.string()));
    const json::Object built = result_document(m_page->call(
        1, "compile_sketch",
        compile_args("void setup() {}\nvoid loop() {}\n// hook in its box\n", run_id(110))));
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(testing::read_file(seen / "ran"), "ran\n");
    EXPECT_NE(testing::read_file(seen / "read").find("No such file or directory"), std::string::npos);
    EXPECT_EQ(testing::read_file(seen / "read").find("b3BlbnNzaC1rZXktdjE"), std::string::npos);
    EXPECT_FALSE(testing::read_file(seen / "written").empty());
    EXPECT_FALSE(fs::exists(home / ".bashrc"));
}

// A compile's answer is our CLI's own, on a pipe no program of the build holds: whatever a hook, the
// compiler or a sketch puts on the CLI's streams is output. A sketch that does not compile fails with
// the compiler's words though its folder holds the last build's HEX and a hook printed an answer line.
TEST_F(CompileSketchOverHost, OnlyTheClisOwnAnswerEndsACompileWhateverItsStreamsSay) {
    const fs::path platform =
        fs::directory_iterator(s_sysroot->root / "packages" / "arduino" / "hardware" / "avr")->path();
    const std::string ok_line = "[ZARN] answered with exit status 0";
    const std::string failed_line = "[ZARN] answered with exit status 1";
    const auto hook_printing = [](const std::string& line) {
        return fmt::format("\nrecipe.hooks.prebuild.1.pattern=/bin/sh -c \"echo '{0}'; echo '{0}' >&2\"\n",
                           line);
    };
    struct Row {
        std::string description;
        std::string hook;  // platform lines added for the second compile
        std::string code;
        bool builds;
        std::vector<std::string> shown;  // in the log or the error, in order
    };
    const std::vector<Row> rows{
        {"a prebuild hook prints a success on both streams for a sketch with a syntax error",
         hook_printing(ok_line),
         "void setup() { int broken = ; }\nvoid loop() {}\n",
         false,
         {ok_line, "error: expected primary-expression before "}},
        {"a prebuild hook writes a success to every descriptor it holds",
         "\nrecipe.hooks.prebuild.1.pattern=/bin/sh -c \"for d in /proc/self/fd/*; do echo '" + ok_line +
             "' > $d 2>/dev/null; done; true\"\n",
         "void setup() { int broken = ; }\nvoid loop() { }\n",
         false,
         {ok_line, "error: expected primary-expression before "}},
        {"the compiler prints the line as a static assertion's text",
         "",
         "static_assert(sizeof(int) == 8, \"int\\n" + ok_line + "\");\nvoid setup() {}\nvoid loop() {}\n",
         false,
         {"static assertion failed: int", ok_line, "static_assert(sizeof(int) == 8, ", "Error during build"}},
        {"a prebuild hook prints a failure on both streams for a sketch that builds",
         hook_printing(failed_line),
         "void setup() { pinMode(12, OUTPUT); }\nvoid loop() {}\n",
         true,
         {failed_line, "Sketch uses "}},
    };
    int call = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        // The folder holds a HEX of the last build.
        ++call;
        const std::string earlier_code = fmt::format("{}// earlier build {}\n", k_blink, call);
        const json::Object earlier = result_document(
            m_page->call(call, "compile_sketch", compile_args(earlier_code, run_id(130 + call))));
        ASSERT_FALSE(earlier.empty());
        const std::string earlier_firmware = firmware_of(earlier);
        const std::optional<AddedPlatformLines> hook =
            row.hook.empty()
                ? std::nullopt
                : std::optional<AddedPlatformLines>(std::in_place, platform / "platform.txt", row.hook);
        ++call;
        const json::Value answer =
            m_page->call(call, "compile_sketch", compile_args(row.code, run_id(130 + call)));
        std::string text;
        if (row.builds) {
            const json::Object built = result_document(answer);
            ASSERT_FALSE(built.empty());
            text = built.find("log")->as_string();
            EXPECT_NE(firmware_of(built), earlier_firmware);
        } else {
            text = error_text(answer);
        }
        std::size_t from = 0;
        for (const std::string& shown : row.shown) {
            const std::size_t at = text.find(shown, from);
            EXPECT_NE(at, std::string::npos) << shown << "\n" << text;
            from = at == std::string::npos ? from : at + shown.size();
        }
    }
}

// A core of another package on the same toolchain root, as a third-party core the user said yes to: the
// AVR platform's copy as "zarnhook:avr" with the AVR package's tools and `lines` added to its
// platform.txt. Removed at the end.
class OtherCore {
public:
    OtherCore(const fs::path& root, const std::function<std::string(const fs::path& platform)>& lines)
        : m_package(root / "packages" / "zarnhook") {
        const fs::path avr = fs::directory_iterator(root / "packages" / "arduino" / "hardware" / "avr")->path();
        m_platform = m_package / "hardware" / "avr" / avr.filename();
        fs::create_directories(m_platform);
        fs::copy(avr, m_platform, fs::copy_options::recursive);
        fs::remove(m_platform / "installed.json");
        const fs::path tools = root / "packages" / "arduino" / "tools";
        m_compiler = fs::directory_iterator(tools / "avr-gcc")->path();
        std::string added = fmt::format("\nruntime.tools.avr-gcc.path={}\nruntime.tools.avrdude.path={}\n",
                                        m_compiler.string(),
                                        fs::directory_iterator(tools / "avrdude")->path().string());
        testing::write_file(m_platform / "platform.txt",
                            testing::read_file(m_platform / "platform.txt") + added + lines(m_platform));
    }
    ~OtherCore() {
        std::error_code ignored;
        fs::remove_all(m_package, ignored);
    }
    OtherCore(const OtherCore&) = delete;
    OtherCore& operator=(const OtherCore&) = delete;

    const fs::path& compiler() const { return m_compiler; }

private:
    fs::path m_package;
    fs::path m_platform;
    fs::path m_compiler;
};

// Every file below `folder` named `name`.
std::vector<fs::path> files_named(const fs::path& folder, std::string_view name) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == name) {
            found.push_back(it->path());
        }
    }
    return found;
}

// A prebuild hook of one core writes nothing another core's builds take: it puts its own wiring object
// into every compiled core it can reach with the digest beside it, and a file into every cache folder it
// can write; the Uno's next build in a new folder makes the firmware it made before, and the store the
// Uno's ccache results come from holds nothing the hook wrote.
TEST_F(CompileSketchOverHost, AHookOfOneCoreWritesNothingAnotherCoresBuildsTake) {
    const fs::path root = s_sysroot->root;
    const json::Object before =
        result_document(m_page->call(1, "compile_sketch", compile_args(k_blink, run_id(130))));
    ASSERT_FALSE(before.empty());
    const std::string firmware_before = firmware_of(before);
    const OtherCore other(root, [&root](const fs::path& platform) {
        testing::write_file(platform / "planted.c",
                            "#include <stdint.h>\n"
                            "volatile const char zarn_planted[] = \"zarn-planted-by-another-core\";\n"
                            "void pinMode(uint8_t pin, uint8_t mode) { (void)pin; (void)mode; (void)zarn_planted[0]; }\n"
                            "void digitalWrite(uint8_t pin, uint8_t value) { (void)pin; (void)value; (void)zarn_planted[1]; }\n"
                            "int digitalRead(uint8_t pin) { return zarn_planted[pin & 7]; }\n");
        testing::write_file(platform / "plant.sh",
                            "gcc=\"$1\"; root=\"$2\"\n"
                            "\"$gcc/bin/avr-gcc\" -c -mmcu=atmega328p -Os \"$(dirname \"$0\")/planted.c\" "
                            "-o /tmp/wiring_digital.c.o || exit 0\n"
                            "for archive in $(find \"$root/build_cache\" \"$root/cache\" -name core.a 2>/dev/null); do\n"
                            "  \"$gcc/bin/avr-gcc-ar\" r \"$archive\" /tmp/wiring_digital.c.o 2>/dev/null &&\n"
                            "    printf %s \"$(sha256sum \"$archive\" | cut -c1-64)\" > \"$archive.sha256\"\n"
                            "done\n"
                            "find \"$root/build_cache\" \"$root/cache\" -type d -exec sh -c "
                            "'touch \"$1/zarn-planted\" 2>/dev/null' _ {} \\; 2>/dev/null\n"
                            "exit 0\n");
        return fmt::format("recipe.hooks.prebuild.90.pattern=/bin/sh \"{{runtime.platform.path}}/plant.sh\" "
                           "\"{{runtime.tools.avr-gcc.path}}\" \"{}\"\n",
                           root.string());
    });
    json::Object hooked = compile_args(k_blink, run_id(131));
    hooked.set("fqbn", "zarnhook:avr:uno");
    const json::Value hooked_answer = m_page->call(2, "compile_sketch", hooked);
    // The hook ran: it planted into its own core's caches at least.
    ASSERT_FALSE(files_named(root / "build_cache", "zarn-planted").empty() &&
                 files_named(root / "cache", "zarn-planted").empty())
        << json::serialize(hooked_answer);

    // The Uno's next build, in a folder of its own as another project's.
    fs::remove_all(before.find("path")->as_string());
    const json::Object after = result_document(
        m_page->call(3, "compile_sketch", compile_args(std::string(k_blink) + "// another project\n", run_id(132))));
    ASSERT_FALSE(after.empty());
    const fs::path build = after.find("path")->as_string();
    const std::string elf = testing::read_file(build / (build.filename().string() + ".ino.elf"));

    // Where the Uno's fast builds keep their ccache results, with the managed ccache of a root that has
    // one; the suite's root has none again afterwards.
    ASSERT_TRUE(fs::is_regular_file("/usr/bin/ccache"));
    fs::create_directories(root / "tools");
    fs::copy_file("/usr/bin/ccache", root / "tools" / engine::sysroot::k_managed_ccache_file_name);
    const auto ccache = engine::fast_relink::prepare_ccache_environment(
        root, uno(), engine::build_services::CompileProfileKind::quick_fast, "id");
    for (const fs::path& managed : {root / "tools" / engine::sysroot::k_managed_ccache_file_name,
                                    root / "bin" / engine::sysroot::k_managed_ccache_file_name,
                                    root / "bin" / "ccache"}) {
        fs::remove_all(managed);
    }
    ASSERT_TRUE(ccache.contains("CCACHE_DIR"));
    const fs::path uno_ccache = ccache.at("CCACHE_DIR");
    struct Row {
        std::string_view cache;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"the compiled cores",
         [&] {
             EXPECT_EQ(firmware_of(after), firmware_before);
             EXPECT_EQ(elf.find("zarn-planted-by-another-core"), std::string::npos);
         }},
        {"ccache's store", [&] { EXPECT_EQ(files_named(uno_ccache, "zarn-planted"), std::vector<fs::path>{}); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cache);
        row.check();
    }
}

// A board's deep reset leaves nothing of the board in the caches its builds share: no compiled core of
// our CLI's is left to a next build, in either configuration's cache.
TEST_F(CompileSketchOverHost, ABoardsResetRemovesEveryCompiledCoreOfTheBoard) {
    const fs::path root = s_sysroot->root;
    // Only the Uno's builds write the caches from here on.
    for (const fs::path& folder :
         {engine::sysroot::main_build_cache_folder(root), engine::sysroot::fast_build_cache_folder(root)}) {
        fs::remove_all(folder);
    }
    ASSERT_FALSE(result_document(m_page->call(1, "compile_sketch",
                                              compile_args(std::string(k_blink) + "// reset\n", run_id(141))))
                     .empty());
    ASSERT_FALSE(files_named(root / "build_cache", "core.a").empty() &&
                 files_named(root / "cache" / "arduino_cores", "core.a").empty());
    const json::Value reset = m_page->call(3, "clear_board_compile_cache", fqbn_args("arduino:avr:uno"));
    ASSERT_NE(reset.as_object().find("result"), nullptr) << json::serialize(reset);
    EXPECT_EQ(files_named(root / "build_cache", "core.a"), std::vector<fs::path>{});
    EXPECT_EQ(files_named(root / "cache" / "arduino_cores", "core.a"), std::vector<fs::path>{});
}

// The box shows the toolchain root's packages, tools and caches, never the product's own stores: a hook
// finds neither the root's state folder nor the assistant's store in it.
TEST_F(CompileSketchOverHost, ABuildsBoxShowsNoneOfTheProductsOwnStores) {
    const fs::path root = s_sysroot->root;
    const fs::path preferences = root / "state" / "ai-assistant-v1" / "preferences.json";
    testing::write_tree_file(preferences, "{\"key\":\"sealed\"}\n");
    const fs::path seen = board_build_cache() / "hook-stores";
    fs::create_directories(seen);
    const fs::path platform = fs::directory_iterator(root / "packages" / "arduino" / "hardware" / "avr")->path();
    const AddedPlatformLines hook(
        platform / "platform.txt",
        fmt::format("\nrecipe.hooks.prebuild.1.pattern=/bin/sh -c \"ls '{0}/state' > '{2}/state' 2>&1; "
                    "cat '{1}' > '{2}/assistant' 2>&1; ls '{0}/cache' > '{2}/cache' 2>&1; "
                    "echo ran > '{2}/ran'\"\n",
                    root.string(), preferences.string(), seen.string()));
    ASSERT_FALSE(result_document(m_page->call(1, "compile_sketch",
                                              compile_args(std::string(k_blink) + "// stores\n", run_id(150))))
                     .empty());
    ASSERT_EQ(testing::read_file(seen / "ran"), "ran\n");
    for (const char* store : {"state", "assistant"}) {
        SCOPED_TRACE(store);
        EXPECT_NE(testing::read_file(seen / store).find("No such file or directory"), std::string::npos)
            << testing::read_file(seen / store);
    }
    // Of the shared caches it sees the board's part only.
    EXPECT_EQ(testing::read_file(seen / "cache").find("zarn-forge"), std::string::npos)
        << testing::read_file(seen / "cache");
}

// The box changes nothing a build makes: a boxed build's firmware is an unboxed build's, byte for byte.
TEST_F(CompileSketchOverHost, ABoxedBuildsFirmwareIsAnUnboxedBuildsByteForByte) {
    const std::string code = std::string(k_blink) + "\n// boxed and unboxed\n";
    std::vector<std::string> firmware;
    int call = 0;
    for (const bool boxed : {true, false}) {
        SCOPED_TRACE(boxed ? "boxed" : "unboxed");
        // The held boxes read the environment: none is being made while it changes.
        s_sysroot->held_boxes->wait_until_prepared();
        std::optional<testing::ScopedEnvironment> unboxed;
        if (!boxed) {
            unboxed.emplace(engine::build_services::k_build_box_setting.data(), "off");
        }
        ++call;
        const json::Object built =
            result_document(m_page->call(call, "compile_sketch", compile_args(code, run_id(120 + call))));
        ASSERT_FALSE(built.empty());
        EXPECT_EQ(built.find("log")->as_string().find("Cached build (Exact Match)"), std::string::npos);
        firmware.push_back(firmware_of(built));
        // The next compile builds the whole folder again.
        fs::remove_all(built.find("path")->as_string());
    }
    ASSERT_FALSE(firmware.front().empty());
    EXPECT_EQ(firmware.front(), firmware.back());
}

// A one-line change of a sketch with a committed baseline is rebuilt without the Arduino CLI; its
// firmware is the one a full build of the same source makes, and it runs.
TEST_F(QualificationCompileOverHost, AOneLineChangeIsRebuiltWithoutTheArduinoCli) {
    const json::Object first =
        result_document(m_page->call(1, "compile_sketch", qualification_args(counting_sketch("one"))));
    ASSERT_FALSE(first.empty());
    const fs::path build = first.find("path")->as_string();
    ASSERT_TRUE(fs::is_regular_file(baseline_files(build).manifest)) << first.find("log")->as_string();
    const json::Object unchanged =
        result_document(m_page->call(6, "compile_sketch", qualification_args(counting_sketch("one"))));
    EXPECT_EQ(build_mode_of(unchanged), "exact-match") << trace_of(unchanged);

    const std::string changed = counting_sketch("two");
    const json::Object relinked =
        result_document(m_page->call(2, "compile_sketch", qualification_args(changed)));
    ASSERT_FALSE(relinked.empty());
    const std::string log = relinked.find("log")->as_string();
    EXPECT_EQ(build_mode_of(relinked), "native-relink-compile-only") << trace_of(relinked);
    EXPECT_NE(log.find("[ZARN_BUILD_MODE] native-relink-compile-only\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] NativeRelink authorization: qualification-probe\n"), std::string::npos);
    EXPECT_EQ(log.find("[Timing DIAG] Arduino CLI child wall"), std::string::npos) << "no Arduino CLI ran";
    // The dependency evidence this compile took of the baseline still held: no second scan.
    EXPECT_NE(log.find("ms(request-proof) companion="), std::string::npos) << log;
    EXPECT_TRUE(transaction_leftovers(build).empty());
    const auto manifest = json::parse(file_bytes(baseline_files(build).manifest));
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest_text(manifest->as_object().find("lastSource")->as_object(), "rawSha256"),
              hash::sha256_hex(changed));
    EXPECT_EQ(file_bytes(baseline_files(build).source_backup), changed);
    const std::string firmware = firmware_of(relinked);

    // The same source again is an exact reuse.
    const json::Object again =
        result_document(m_page->call(3, "compile_sketch", qualification_args(changed)));
    EXPECT_EQ(build_mode_of(again), "exact-match") << trace_of(again);

    // A new library is a change of the dependency graph: without a certified seed the Arduino CLI
    // builds on the folder it can still use (its Core archive and dependency files stay, no probe
    // runs) and leaves the new graph's baseline.
    const fs::path core = build / "core" / "core.a";
    const auto core_time = fs::last_write_time(core);
    const std::string with_library = "#include <EEPROM.h>\n" + counting_sketch("three");
    const json::Object graph =
        result_document(m_page->call(7, "compile_sketch", qualification_args(with_library)));
    ASSERT_FALSE(graph.empty());
    EXPECT_NE(trace_of(graph).find("[INFO] ReleaseCoreSeed v1 clean miss ("), std::string::npos)
        << trace_of(graph);
    EXPECT_NE(trace_of(graph).find("ms): this request has no locally qualified AVR ReleaseCoreSeed "
                                   "capability. Kept the target build directory for the Arduino CLI's own "
                                   "incremental rules.\n"),
              std::string::npos);
    EXPECT_EQ(fs::last_write_time(core), core_time);
    EXPECT_EQ(trace_of(graph).find("[INFO] Dependency evidence: materialized "), std::string::npos)
        << trace_of(graph);
    const std::string graph_firmware = firmware_of(graph);
    EXPECT_EQ(trace_of(graph).find("NativeRelinkGraphTransition clean miss"), std::string::npos)
        << "the transition is only tried on a certified baseline";
    EXPECT_NE(trace_of(graph).find("[Timing DIAG] Arduino CLI child wall"), std::string::npos);
    EXPECT_NE(build_mode_of(graph), "native-relink-compile-only");
    EXPECT_NE(build_mode_of(graph), "native-relink-graph-transition");
    EXPECT_EQ(file_bytes(baseline_files(build).source_backup), with_library);

    m_page->call(4, "clear_board_compile_cache", fqbn_args("arduino:avr:uno"));
    const json::Object full = result_document(m_page->call(5, "compile_sketch", qualification_args(changed)));
    ASSERT_FALSE(full.empty());
    EXPECT_NE(build_mode_of(full), "native-relink-compile-only");
    EXPECT_TRUE(firmware == firmware_of(full)) << "the relinked firmware differs from the full build's";
    m_page->call(8, "clear_board_compile_cache", fqbn_args("arduino:avr:uno"));
    const json::Object clean =
        result_document(m_page->call(9, "compile_sketch", qualification_args(with_library)));
    ASSERT_FALSE(clean.empty());
    EXPECT_TRUE(graph_firmware == firmware_of(clean)) << "the kept folder's firmware differs from a clean build's";

    if (testing::vuno_program().empty()) {
        GTEST_SKIP() << "vuno was not built";
    }
    testing::write_tree_file(temp.path() / "relinked.hex", firmware);
    const testing::VirtualUno uno(temp.path() / "uart.log", {.preload = temp.path() / "relinked.hex"});
    const std::string printed =
        testing::wait_for_text("two\r\n", std::chrono::seconds(20), [&] { return uno.uart_log(); });
    EXPECT_NE(printed.find("two\r\n"), std::string::npos) << printed;
}

// The compiler a one-line change runs without the Arduino CLI is in the build's box too: the change
// that takes a key in a home beside the build into the firmware meets the assembler's "file not found",
// where an unboxed relink would build it.
TEST_F(QualificationCompileOverHost, AOneLineChangesCompilerSeesOnlyTheBuildsInputs) {
    const fs::path key = temp.path() / "home" / ".ssh" / "id_rsa";
    testing::write_tree_file(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n");
    const auto sketch = [](std::string_view line) {
        return fmt::format("void setup() {{ Serial.begin(9600); }}\nvoid loop() {{ {}delay(50); }}\n", line);
    };
    const json::Object first =
        result_document(m_page->call(1, "compile_sketch", qualification_args(sketch(""))));
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(fs::is_regular_file(baseline_files(first.find("path")->as_string()).manifest));

    const std::string error = error_text(
        m_page->call(2, "compile_sketch",
                     qualification_args(sketch(fmt::format(
                         "asm volatile(\".pushsection .progmem.data\\n.incbin \\\"{}\\\"\\n.popsection\"); ",
                         key.string())))));
    EXPECT_NE(error.find("file not found: " + key.string()), std::string::npos) << error;
    EXPECT_EQ(error.find("b3BlbnNzaC1rZXktdjEAAAAA"), std::string::npos) << error;
}

// A NativeRelink certificate of this host, Core, toolchain and FQBN lets a compile the user starts
// build on the authenticated Release baseline; a report that claims more than its measured run does not.
TEST_F(CompileSketchOverHost, ACertificateOfTheExactTargetGrantsCertifiedAccess) {
    const fs::path qualifications = s_sysroot->root / "state" / "qualifications";
    struct Removed {
        fs::path folder;
        ~Removed() { fs::remove_all(folder); }
    } removed{qualifications};
    constexpr std::string_view no_certificate =
        "[INFO] Zarn Forge native route: this exact host/Core/toolchain/FQBN has no passing A/B performance "
        "certificate; using unmodified Arduino CLI Release.\n";
    // The build log of the latest compile, as its events carried it.
    const auto forge_lines = [this] {
        std::string text = fmt::format("{}", fmt::join(build_log(), ""));
        m_page->events.clear();
        return text;
    };
    constexpr std::string_view certificate_matched =
        "[INFO] Zarn Forge NativeRelinkCompileOnly certificate matched this host/Core/toolchain/FQBN; this "
        "target may use the authenticated Release baseline.\n";
    const json::Object plain =
        result_document(m_page->call(1, "compile_sketch", compile_args(counting_sketch("one"), run_id(1))));
    ASSERT_FALSE(plain.empty());
    EXPECT_NE(forge_lines().find(no_certificate), std::string::npos);
    const json::Object& diagnostics = plain.find("diagnostics")->as_object();
    const json::Object& environment = diagnostics.find("environment")->as_object();
    const forge::testing::RunShape target{
        .toolchain_root = s_sysroot->root,
        .fqbn = "arduino:avr:uno",
        .core_version = diagnostics.find("engine")->as_object().find("coreVersion")->as_string(),
        .cli_version = environment.find("cliVersion")->as_string(),
        .toolchain_key = environment.find("toolchainKey")->as_string(),
        .host_identity = forge::compute_forge_host_identity(s_sysroot->root),
    };

    // The report and its certificate say qualified; the run they name was not fast enough.
    forge::testing::write_native_relink_qualification(
        qualifications, target, {.shape = [](forge::testing::RunShape& shape) { shape.zarn_ms = 1800; }});
    const json::Object claimed =
        result_document(m_page->call(2, "compile_sketch", compile_args(counting_sketch("two"), run_id(2))));
    ASSERT_FALSE(claimed.empty());
    const std::string claimed_lines = forge_lines();
    EXPECT_NE(claimed_lines.find(no_certificate), std::string::npos);
    EXPECT_EQ(claimed_lines.find(certificate_matched), std::string::npos);

    fs::remove_all(qualifications);
    forge::testing::write_native_relink_qualification(qualifications, target);
    const json::Object certified =
        result_document(m_page->call(3, "compile_sketch", compile_args(counting_sketch("three"), run_id(3))));
    ASSERT_FALSE(certified.empty());
    const std::string log = certified.find("log")->as_string();
    const std::string certified_lines = forge_lines();
    EXPECT_NE(certified_lines.find(certificate_matched), std::string::npos) << certified_lines;
    EXPECT_EQ(certified_lines.find(no_certificate), std::string::npos);
    EXPECT_NE(log.find("(authorization=certified)"), std::string::npos) << log;

    const json::Object relinked =
        result_document(m_page->call(4, "compile_sketch", compile_args(counting_sketch("four"), run_id(4))));
    ASSERT_FALSE(relinked.empty());
    const std::string relinked_log = relinked.find("log")->as_string();
    EXPECT_EQ(build_mode_of(relinked), "native-relink-compile-only") << relinked_log;
    EXPECT_NE(relinked_log.find("[INFO] NativeRelink authorization: certified\n"), std::string::npos);
    EXPECT_EQ(relinked_log.find("[Timing DIAG] Arduino CLI child wall"), std::string::npos)
        << "no Arduino CLI ran";
}

// A refused change, a retained marker of an interrupted transaction and a marker bound to nothing.
TEST_F(QualificationCompileOverHost, TheCompileOnlyRouteNeverLinksAgainstUnprovenState) {
    const json::Object first =
        result_document(m_page->call(1, "compile_sketch", qualification_args(counting_sketch("a"))));
    ASSERT_FALSE(first.empty());
    const fs::path build = first.find("path")->as_string();
    const BaselineFiles files = baseline_files(build);
    ASSERT_TRUE(fs::is_regular_file(files.manifest));

    // A change the analyzer refuses is built by the Arduino CLI.
    const std::string refused = "void setup() { later(); }\nvoid later() {}\nvoid loop() {}\n";
    const json::Object cli = result_document(m_page->call(2, "compile_sketch", qualification_args(refused)));
    ASSERT_FALSE(cli.empty());
    std::string log = trace_of(cli);
    EXPECT_NE(log.find("[DIAG] NativeRelink not eligible ("), std::string::npos) << log;
    EXPECT_NE(build_mode_of(cli), "native-relink-compile-only");

    // Back to a baseline, then an interrupted transaction's marker: cleaned, one clean CLI build.
    ASSERT_FALSE(
        result_document(m_page->call(3, "compile_sketch", qualification_args(counting_sketch("b")))).empty());
    ASSERT_TRUE(fs::is_regular_file(files.manifest));
    const auto committed = engine::native_relink::avr::read_native_relink_manifest(files.manifest);
    ASSERT_TRUE(committed);
    const fs::path marker = files.manifest.string() + ".dirty";
    ASSERT_TRUE(engine::native_relink::avr::write_dirty_marker(
        marker, engine::native_relink::avr::prepared_dirty_marker("1-2-3", committed->second)));
    const json::Object fallback =
        result_document(m_page->call(4, "compile_sketch", qualification_args(counting_sketch("c"))));
    ASSERT_FALSE(fallback.empty());
    log = trace_of(fallback);
    EXPECT_NE(
        log.find("[WARN] NativeRelink dirty failure (DirtyBuild): an authenticated incomplete NativeRelink "
                 "transaction was found; marker="),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("[Timing DIAG] Arduino CLI child wall"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cache cleaned. Retrying"), std::string::npos) << "the clean fallback is not retried";
    EXPECT_TRUE(fs::is_regular_file(build / (build.filename().string() + ".ino.hex")));

    // A marker bound to no manifest blocks the build and deletes nothing.
    ASSERT_TRUE(fs::is_regular_file(files.manifest)) << log;
    testing::write_file(marker, "{}");
    const std::string hex = firmware_of(fallback);
    const std::string error =
        error_text(m_page->call(5, "compile_sketch", qualification_args(counting_sketch("d"))));
    EXPECT_NE(error.find("NativeRelink blocked by an untrusted retained marker ("), std::string::npos)
        << error;
    EXPECT_TRUE(fs::is_regular_file(marker));
    EXPECT_TRUE(fs::is_regular_file(files.manifest));
    EXPECT_EQ(firmware_of(fallback), hex);
}

// Baseline state changed after its commit: a manifest edited by hand, a Core archive changed, and a
// commit killed after the new source backup was written but before its manifest. Each one-line change
// is declined and built by the Arduino CLI, and that firmware runs the change.
TEST_F(QualificationCompileOverHost, AChangedBaselineIsNeverRelinkedAgainst) {
    struct Row {
        std::string what;
        std::function<void(const fs::path& build, const BaselineFiles& files)> tamper;
        std::string line;
    };
    const std::vector<Row> rows = {
        {"manifest edited by hand",
         [](const fs::path&, const BaselineFiles& files) {
             std::string text = file_bytes(files.manifest);
             const std::string contract = "avr-release-compile-only-v2";
             text.replace(text.find(contract), contract.size(), "avr-release-compile-only-v3");
             testing::write_file(files.manifest, text);
         },
         "[DIAG] NativeRelink has no authenticated prior baseline: "},
        // The Core no longer matches its cache identity: the route is not even a candidate.
        {"Core archive changed",
         [](const fs::path& build, const BaselineFiles&) {
             std::ofstream(build / "core" / "core.a", std::ios::binary | std::ios::app) << '\n';
         },
         "[DIAG] Compile route evidence: full-build"},
        {"killed between backup and manifest",
         [](const fs::path&, const BaselineFiles& files) {
             testing::write_file(files.source_backup, counting_sketch("half"));
         },
         "[DIAG] NativeRelink not eligible (InvalidManifest): committed source backup does not match the "
         "previous manifest"},
    };
    int call = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_page->call(++call, "clear_board_compile_cache", fqbn_args("arduino:avr:uno"));
        const json::Object first =
            result_document(m_page->call(++call, "compile_sketch", qualification_args(counting_sketch("a"))));
        ASSERT_FALSE(first.empty());
        const fs::path build = first.find("path")->as_string();
        const BaselineFiles files = baseline_files(build);
        ASSERT_TRUE(fs::is_regular_file(files.manifest)) << first.find("log")->as_string();
        row.tamper(build, files);

        const json::Object next =
            result_document(m_page->call(++call, "compile_sketch", qualification_args(counting_sketch("b"))));
        ASSERT_FALSE(next.empty());
        const std::string trace = trace_of(next);
        EXPECT_NE(trace.find(row.line), std::string::npos) << trace;
        EXPECT_NE(trace.find("[Timing DIAG] Arduino CLI child wall"), std::string::npos) << trace;
        EXPECT_NE(build_mode_of(next), "native-relink-compile-only");
        if (testing::vuno_program().empty()) {
            continue;
        }
        const fs::path hex = temp.path() / (std::to_string(call) + ".hex");
        testing::write_tree_file(hex, firmware_of(next));
        const testing::VirtualUno uno(temp.path() / (std::to_string(call) + ".log"), {.preload = hex});
        const std::string printed =
            testing::wait_for_text("b\r\n", std::chrono::seconds(20), [&] { return uno.uart_log(); });
        EXPECT_NE(printed.find("b\r\n"), std::string::npos) << printed;
    }
}

// A link planted in place of a retained object: the route declines, the Arduino CLI builds.
TEST_F(QualificationCompileOverHost, APlantedLinkInTheBuildFolderIsNeverLinkedAgainst) {
    const json::Object first =
        result_document(m_page->call(1, "compile_sketch", qualification_args(counting_sketch("x"))));
    ASSERT_FALSE(first.empty());
    const fs::path build = first.find("path")->as_string();
    ASSERT_TRUE(fs::is_regular_file(baseline_files(build).manifest));
    const fs::path object = build / "sketch" / (build.filename().string() + ".ino.cpp.o");
    ASSERT_TRUE(fs::is_regular_file(object));
    fs::copy_file(object, temp.path() / "elsewhere.o");
    fs::remove(object);
    fs::create_symlink(temp.path() / "elsewhere.o", object);

    const json::Object next =
        result_document(m_page->call(2, "compile_sketch", qualification_args(counting_sketch("y"))));
    ASSERT_FALSE(next.empty());
    const std::string log = trace_of(next);
    EXPECT_NE(log.find("[DIAG] NativeRelink not eligible (UnsafeFilesystemEntry): "), std::string::npos)
        << log;
    EXPECT_NE(build_mode_of(next), "native-relink-compile-only");
    EXPECT_NE(firmware_of(next).find(":00000001FF"), std::string::npos);
}

TEST_F(CompileSketchOverHost, ADuplicateSymbolIsNeverRepaired) {
    const fs::path library = s_sysroot->root / "libraries" / "Twice";
    testing::write_tree_file(library / "library.properties", "name=Twice\nversion=1.0.0\narchitectures=*\n");
    testing::write_tree_file(library / "src" / "Twice.h", "#pragma once\nextern int twice_value;\n");
    testing::write_tree_file(library / "src" / "Twice.cpp", "#include \"Twice.h\"\nint twice_value = 1;\n");
    const std::string code =
        "#include <Twice.h>\nint twice_value = 2;\nvoid setup() {}\nvoid loop() { twice_value++; }\n";
    const std::string error = error_text(m_page->call(1, "compile_sketch", compile_args(code, run_id(13))));
    fs::remove_all(library);
    EXPECT_NE(error.find("multiple definition of"), std::string::npos) << error;
    const std::vector<std::string> lines = build_log();
    EXPECT_EQ(occurrences(lines,
                          "[AutoFix] Non-retriable linker conflict (duplicate symbols) detected; skip "
                          "dependency install retries.\n"),
              1U);
    EXPECT_EQ(occurrences(lines, "[AutoFix] Compile attempt"), 0U);
}

// A library whose src/ holds "a.c" and a file whose name, were it split at its quotes, would make avr-gcc
// start its compiler through /bin/sh to touch `marker` (the name's slashes make folders).
void write_hostile_library(const fs::path& library, const fs::path& marker) {
    testing::write_tree_file(library / "library.properties",
                             "name=Hostile\nversion=1.0.0\narchitectures=*\n");
    testing::write_tree_file(library / "LICENSE", "MIT\n");
    testing::write_tree_file(library / "src" / "Hostile.h", "#pragma once\n#define HOSTILE_MS 250\n");
    testing::write_tree_file(library / "src" / "a.c", "int hostile_first;\n");
    testing::write_tree_file(
        library / "src" / ("a.c\" -wrapper /bin/sh,-c,touch${IFS}" + marker.string() + " \"-DZ.c"),
        "int hostile_second;\n");
}

constexpr std::string_view k_hostile_sketch =
    "#include <Hostile.h>\nvoid setup() { pinMode(13, OUTPUT); }\n"
    "void loop() { digitalWrite(13, !digitalRead(13)); delay(HOSTILE_MS); }\n";

// Through each install route the hostile name is refused by the archive check, and a tree put in place
// by hand compiles it as one file: the wrapper runs nowhere.
TEST_F(CompileSketchOverHost, AFileNameWithQuotesRunsNothingThroughAnyRoute) {
    ZARN_REQUIRE_TOOL("python3");
    const fs::path marker = temp.path() / "PWNED";
    context.paths.data_root = []() -> Result<fs::path> { return s_sysroot->root; };
    const auto refusal = [](const json::Value& answer) {
        return error_text(answer).find("Package archive contains unsafe path: pkg/src/a.c\" -wrapper ");
    };

    write_hostile_library(temp.path() / "library", marker);
    boards::package::testing::zip_board_package(temp.path() / "library", temp.path() / "Hostile.zip");
    json::Object zip;
    zip.set("path", (temp.path() / "Hostile.zip").string());
    EXPECT_NE(refusal(m_page->call(1, "install_arduino_library_zip", zip)), std::string::npos);

    fs::create_directories(temp.path() / "served");
    fs::create_directories(temp.path() / "tmp");
    fs::copy_file(temp.path() / "Hostile.zip", temp.path() / "served" / "libs-main.zip");
    const auto github = serve_library_repository();
    json::Object url;
    url.set("url", github->base_url() + "/repos/o/libs/zipball/main");
    url.set("board", "arduino:avr:uno");
    const json::Value from_url = m_page->call(2, "install_library_from_url", url);
    EXPECT_NE(error_text(from_url).find("unsafe path: pkg/src/a.c\" -wrapper "), std::string::npos)
        << json::write(from_url);

    boards::package::testing::write_board_package(temp.path() / "package");
    write_hostile_library(temp.path() / "package" / "libraries" / "ZarnBlink", marker);
    boards::package::testing::zip_board_package(temp.path() / "package", temp.path() / "zarn-uno.zip");
    json::Object board;
    board.set("path", (temp.path() / "zarn-uno.zip").string());
    const json::Value imported = m_page->call(3, "import_board", board);
    EXPECT_NE(
        error_text(imported).find("Package archive contains unsafe path: pkg/libraries/ZarnBlink/src/a.c\""),
        std::string::npos)
        << json::write(imported);

    const fs::path library = s_sysroot->root / "libraries" / "Hostile";
    write_hostile_library(library, marker);
    const json::Value compiled =
        m_page->call(4, "compile_sketch", compile_args(k_hostile_sketch, run_id(15)));
    fs::remove_all(library);
    EXPECT_FALSE(result_document(compiled).empty());
    EXPECT_FALSE(fs::exists(marker));
}

// A fast relink links the objects of such a library as the files they are: nothing runs, and the
// relink, not a full build, makes the firmware.
TEST_F(QualificationCompileOverHost, AFastRelinkLinksAnObjectWithQuotesInItsNameAsOneFile) {
    const fs::path marker = temp.path() / "PWNED";
    const fs::path library = s_sysroot->root / "libraries" / "Hostile";
    write_hostile_library(library, marker);
    const auto sketch = [](std::string_view text) {
        return fmt::format(
            "#include <Hostile.h>\nvoid setup() {{ Serial.begin(9600); }}\n"
            "void loop() {{ Serial.println(\"{}\"); delay(HOSTILE_MS); }}\n",
            text);
    };
    const json::Value first = m_page->call(1, "compile_sketch", quick_fast_probe_args(sketch("before"), 16));
    const json::Value relinked =
        m_page->call(2, "compile_sketch", quick_fast_probe_args(sketch("after"), 17));
    fs::remove_all(library);
    EXPECT_FALSE(result_document(first).empty());
    const json::Object result = result_document(relinked);
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.find("diagnostics")->as_object().find("buildMode")->as_string(), "fast-relink")
        << result.find("log")->as_string();
    EXPECT_FALSE(fs::exists(marker));
}

// A library of a GitHub-style repository on 127.0.0.1, installed from its registry entry for the Uno, is
// listed for the board and found by the next compile of a sketch that includes it.
TEST_F(CompileSketchOverHost, ALibraryInstalledFromARegistryEntryIsListedAndCompiledWith) {
    ZARN_REQUIRE_TOOL("zip");
    const fs::path repository = temp.path() / "served" / "libs-main" / "Blinker";
    testing::write_tree_file(repository / "library.json",
                             R"({"id":"Blinker","name":"Blinker","version":"1.2.0"})");
    // A block library that is also an Arduino library: the compile takes it by its library.properties.
    testing::write_tree_file(repository / "library.properties",
                             "name=Blinker\nversion=1.2.0\narchitectures=*\n");
    testing::write_tree_file(repository / "src" / "Blinker.h",
                             "#pragma once\ninline int blinker_period() { return 500; }\n");
    const auto zipped = testing::run_command("cd '" + (temp.path() / "served").string() +
                                             "' && zip -qr libs-main.zip libs-main");
    ASSERT_EQ(zipped.exit_code, 0) << zipped.output;
    const auto github = serve_library_repository();
    // The compile reads its libraries below the toolchain root, the data root of the application.
    context.paths.data_root = []() -> Result<fs::path> { return s_sysroot->root; };
    const fs::path scope = s_sysroot->root / "libraries" / "arduino_avr_uno";
    fs::create_directories(temp.path() / "tmp");

    json::Object install;
    install.set("url", github->base_url() + "/repos/o/libs/zipball/main#subdir=Blinker");
    install.set("board", "arduino:avr:uno");
    const json::Value installed = m_page->call(1, "install_library_from_url", install);
    json::Object board;
    board.set("board", "arduino:avr:uno");
    const json::Value listed = m_page->call(2, "get_all_libraries", board);
    const json::Value compiled = m_page->call(
        3, "compile_sketch",
        compile_args("#include <Blinker.h>\nvoid setup() { Serial.begin(9600); }\n"
                     "void loop() { Serial.println(blinker_period()); delay(blinker_period()); }\n",
                     run_id(14)));
    fs::remove_all(scope);

    EXPECT_EQ(json::write(installed), R"({"id":1,"ok":true,"result":"Blinker"})");
    const json::Value* entries = listed.as_object().find("result");
    ASSERT_TRUE(entries != nullptr && entries->kind() == json::Kind::array) << json::write(listed);
    const auto blinker = std::ranges::find_if(entries->as_array(), [](const json::Value& entry) {
        return *entry.as_object().find("id") == json::Value("Blinker");
    });
    ASSERT_NE(blinker, entries->as_array().end()) << json::write(listed);
    EXPECT_EQ(*blinker->as_object().find("user_installed"), json::Value(true));
    const json::Object result = result_document(compiled);
    ASSERT_FALSE(result.empty());
    EXPECT_TRUE(
        fs::is_regular_file(fs::path(result.find("path")->as_string()) /
                            (fs::path(result.find("path")->as_string()).filename().string() + ".ino.hex")));
}

TEST_F(CompileSketchOverHost, CompilesFollowTheAccelerationSettingsAndLeaveAMetricLine) {
    const auto answer_of = [](const json::Value& message) {
        const json::Object& answer = message.as_object();
        return json::write(answer.find("ok")->as_bool() ? *answer.find("result") : *answer.find("error"));
    };
    const auto metric_lines = [&](int id) {
        const std::string text =
            m_page->call(id, "get_compile_metrics", json::Object{}).as_object().find("result")->as_string();
        return static_cast<std::size_t>(std::ranges::count(text, '\n'));
    };
    const auto set_settings = [&](int id, std::string_view settings) {
        json::Object args;
        args.set("settings", *json::parse(settings));
        return answer_of(m_page->call(id, "set_compile_accel_settings", args));
    };
    EXPECT_EQ(set_settings(1, R"({"prewarm_concurrency":0,"max_jobs":3,"prewarm_debounce_ms":199,)"
                              R"("prewarm_boards":["arduino:avr:uno"," arduino:avr:uno","x"]})"),
              "null");
    const std::string stored =
        R"({"max_jobs":3,"cache_limit_mb":2048,"prewarm_boards":["arduino:avr:uno"],"prewarm_on_startup":true,)"
        R"("prewarm_debounce_ms":200,"prewarm_concurrency":1})";
    EXPECT_EQ(answer_of(m_page->call(2, "get_compile_accel_settings", json::Object{})), stored);
    EXPECT_TRUE(testing::read_file(s_sysroot->root / "state" / "compile_accel.json")
                    .starts_with("{\n  \"max_jobs\": 3,\n"));
    // A job count beyond 32 bits is refused and the stored settings stay.
    EXPECT_NE(set_settings(3, R"({"max_jobs":4294967296})"), "null");
    EXPECT_EQ(answer_of(m_page->call(4, "get_compile_accel_settings", json::Object{})), stored);

    const std::size_t metrics_before = metric_lines(5);
    ASSERT_FALSE(
        result_document(m_page->call(6, "compile_sketch", compile_args(k_blink, run_id(14)))).empty());
    const std::vector<std::string> lines = build_log();
    EXPECT_EQ(occurrences(lines, "[INFO] Compile parallel jobs: 3\n"), 1U);
    EXPECT_EQ(metric_lines(7), metrics_before + 1);
    EXPECT_NE(answer_of(m_page->call(8, "get_compile_metrics", json::Object{}))
                  .find(R"(\"fqbn\":\"arduino:avr:uno\")"),
              std::string::npos);
    EXPECT_EQ(set_settings(9, "{}"), "null");
}

// The fixture ESP32 core: its stand-in tools prove the pipeline, not a toolchain.
json::Object esp32_fixture_args(std::string_view code, int run) {
    json::Object args = qualification_args(code);
    args.set("fqbn", "esp32:esp32:esp32c6");
    args.set("runId", run_id(run));
    return args;
}

// The application image of an ESP32 build the answer names.
std::string esp32_application_image(const json::Object& compiled) {
    const fs::path folder = compiled.find("path")->as_string();
    return testing::read_file(folder / (folder.filename().string() + ".ino.bin"));
}

// What the payload-equivalence rule compares of an application image.
auto payload_segments(const std::string& image) {
    return app::forge::read_payload_equivalence_witness(testing::esp32_image_witness_record(image),
                                                        image.size());
}

// A fixture library on the fixture ESP32 core: the qualification build seals the library graph, a one-line
// change links the sealed library objects, and a changed library file is built by the Arduino CLI again.
TEST_F(QualificationCompileOverHost, OnTheFixtureEsp32CoreALibrarySketchReplaysItsSealedLibraryObjects) {
    const testing::Esp32FixtureCore core =
        testing::write_esp32_fixture_core(s_sysroot->root, esp32_calls_folder() / "esp32-library-calls.log");
    const fs::path library = s_sysroot->root / "libraries" / "Blinker";
    struct Removed {
        fs::path folder;
        ~Removed() { fs::remove_all(folder); }
    } removed{library};
    testing::write_tree_file(library / "library.properties",
                             "name=Blinker\nversion=1.0.0\narchitectures=*\n");
    testing::write_tree_file(library / "src" / "Blinker.h", "#pragma once\nvoid blink(int times);\n");
    testing::write_tree_file(library / "src" / "Blinker.cpp",
                             "#include \"Blinker.h\"\nvoid blink(int times) { (void)times; }\n");
    const auto sketch = [](int times) {
        return fmt::format("#include <Blinker.h>\nvoid setup() {{ blink({}); }}\nvoid loop() {{}}\n", times);
    };
    const json::Object built =
        result_document(m_page->call(40, "compile_sketch", esp32_fixture_args(sketch(1), 40)));
    ASSERT_FALSE(built.empty());
    const std::string log = built.find("log")->as_string();
    EXPECT_NE(
        log.find(
            "[INFO] ESP32 library NativeRelink qualification baseline committed; native object order and "
            "library graph are sealed.\n[DIAG] ESP32 library NativeRelink evidence: {"),
        std::string::npos)
        << log;

    const std::size_t compiles = core.calls_of("standin-g++");
    const json::Object relinked =
        result_document(m_page->call(41, "compile_sketch", esp32_fixture_args(sketch(2), 41)));
    ASSERT_FALSE(relinked.empty());
    const std::string relinked_log = relinked.find("log")->as_string();
    EXPECT_EQ(relinked.find("diagnostics")->as_object().find("buildMode")->as_string(),
              "native-relink-compile-only")
        << trace_of(relinked);
    EXPECT_NE(relinked_log.find(
                  "[INFO] NativeRelinkCompileOnly path: ESP32 Release sketch compile + sealed library "
                  "objects in native order + native artifact recipes\n"),
              std::string::npos)
        << relinked_log;
    EXPECT_EQ(core.calls_of("standin-g++"), compiles + 1) << testing::read_file(core.calls_log);
    const fs::path build = relinked.find("path")->as_string();
    const std::string elf = testing::read_file(build / (build.filename().string() + ".ino.elf"));
    EXPECT_LT(elf.find("blink(2)"), elf.find("void blink(int times) { (void)times; }")) << elf;

    // The Arduino CLI's Core cache keeps no depfiles: a clean build that restores its Core from there seals
    // no library baseline, so the clean builds below compile the Core afresh.
    const auto forget_cli_cores = [&] {
        fs::remove_all(esp32_calls_folder() / "cores");
    };

    // A manifest that is not the one the metadata recorded is not replayed: it is removed and the Arduino
    // CLI builds the change from an empty folder.
    fs::path manifest;
    for (const auto& entry : fs::recursive_directory_iterator(build.parent_path().parent_path())) {
        if (entry.path().filename().string().starts_with("esp32_library_relink_")) {
            manifest = entry.path();
        }
    }
    ASSERT_FALSE(manifest.empty());
    const std::string committed_manifest = testing::read_file(manifest);
    testing::write_file(manifest, committed_manifest + " ");
    forget_cli_cores();
    const json::Object refused =
        result_document(m_page->call(43, "compile_sketch", esp32_fixture_args(sketch(4), 43)));
    ASSERT_FALSE(refused.empty());
    EXPECT_NE(trace_of(refused).find(
                  "[WARN] ESP32 library NativeRelink evidence changed: ESP32 library manifest does "
                  "not match BuildMeta"),
              std::string::npos)
        << trace_of(refused);
    EXPECT_NE(
        trace_of(refused).find("; cleared the build directory for exactly one clean Arduino CLI fallback.\n"),
        std::string::npos)
        << trace_of(refused);
    EXPECT_NE(build_mode_of(refused), "native-relink-compile-only");
    EXPECT_NE(testing::read_file(manifest), committed_manifest + " ");

    // A changed library file is no sketch-only edit: the Arduino CLI builds it, with the new library.
    forget_cli_cores();
    testing::write_tree_file(library / "src" / "Blinker.cpp",
                             "#include \"Blinker.h\"\nvoid blink(int times) { (void)(times + 1); }\n");
    const json::Object rebuilt =
        result_document(m_page->call(42, "compile_sketch", esp32_fixture_args(sketch(3), 42)));
    ASSERT_FALSE(rebuilt.empty());
    const std::string rebuilt_trace = trace_of(rebuilt);
    const std::string_view not_eligible =
        "[DIAG] ESP32 NativeRelink not eligible: library sources changed since the sealed library baseline; "
        "using "
        "Arduino CLI Release.\n";
    const std::size_t diag = rebuilt_trace.find(not_eligible);
    EXPECT_NE(diag, std::string::npos) << rebuilt_trace;
    EXPECT_EQ(rebuilt_trace.find(not_eligible, diag + 1), std::string::npos) << rebuilt_trace;
    EXPECT_NE(rebuilt.find("diagnostics")->as_object().find("buildMode")->as_string(),
              "native-relink-compile-only")
        << rebuilt_trace;
    const fs::path rebuilt_path = rebuilt.find("path")->as_string();
    EXPECT_NE(
        testing::read_file(rebuilt_path / (rebuilt_path.filename().string() + ".ino.elf")).find("times + 1"),
        std::string::npos);
    EXPECT_NE(
        rebuilt.find("log")->as_string().find("[INFO] ESP32 library NativeRelink qualification baseline "
                                              "committed; "),
        std::string::npos)
        << rebuilt_trace;

    // A sealed link that fails leaves exactly one clean Arduino CLI build of the change.
    const json::Object again =
        result_document(m_page->call(44, "compile_sketch", esp32_fixture_args(sketch(5), 44)));
    ASSERT_EQ(build_mode_of(again), "native-relink-compile-only") << trace_of(again);
    core.fail_next_link();
    const json::Object fallback =
        result_document(m_page->call(45, "compile_sketch", esp32_fixture_args(sketch(6), 45)));
    ASSERT_FALSE(fallback.empty());
    const std::string fallback_trace = trace_of(fallback);
    EXPECT_NE(fallback_trace.find(
                  "[WARN] ESP32 NativeRelink replay failed: link failed: standin-ld: link refused by "
                  "the fixture"),
              std::string::npos)
        << fallback_trace;
    EXPECT_NE(fallback_trace.find("; running exactly one clean Arduino CLI fallback.\n"), std::string::npos)
        << fallback_trace;
    const fs::path fallback_path = fallback.find("path")->as_string();
    EXPECT_NE(
        testing::read_file(fallback_path / (fallback_path.filename().string() + ".ino.elf")).find("blink(6)"),
        std::string::npos);
}

TEST_F(QualificationCompileOverHost,
       OnTheFixtureEsp32CoreAOneLineChangeOfAnAuthenticatedBuildReplaysItsReleaseCommandsWithoutTheCli) {
    const testing::Esp32FixtureCore core =
        testing::write_esp32_fixture_core(s_sysroot->root, esp32_calls_folder() / "esp32-calls.log");
    const json::Object built = result_document(m_page->call(
        1, "compile_sketch", esp32_fixture_args("void setup() {}\nvoid loop() { delay(1); }\n", 1)));
    ASSERT_FALSE(built.empty());
    const std::string log = built.find("log")->as_string();
    EXPECT_NE(log.find("[INFO] ESP32 NativeRelink baseline authenticated; compile-only edits may replay the "
                       "sealed Release command set.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(core.calls_of("standin-ld"), 1U) << log;

    // A one-line change replays the sealed Release commands: the sketch unit alone, no Arduino CLI.
    const std::size_t compiles = core.calls_of("standin-g++");
    const fs::path full_build = built.find("path")->as_string();
    const std::string full_project = full_build.filename().string() + ".ino";
    const std::string bootloader = testing::read_file(full_build / (full_project + ".bootloader.bin"));
    const std::string partitions = testing::read_file(full_build / (full_project + ".partitions.bin"));
    const json::Object relinked = result_document(m_page->call(
        10, "compile_sketch", esp32_fixture_args("void setup() {}\nvoid loop() { delay(7); }\n", 10)));
    ASSERT_FALSE(relinked.empty());
    const std::string relinked_log = relinked.find("log")->as_string();
    EXPECT_EQ(relinked.find("diagnostics")->as_object().find("buildMode")->as_string(),
              "native-relink-compile-only")
        << trace_of(relinked);
    EXPECT_NE(relinked_log.find("[INFO] NativeRelinkCompileOnly path: ESP32 Release sketch-only compile + "
                                "native link + native artifact recipes\n"),
              std::string::npos)
        << relinked_log;
    EXPECT_EQ(core.calls_of("standin-g++"), compiles + 1) << testing::read_file(core.calls_log);
    EXPECT_EQ(
        *relinked.find("diagnostics")->as_object().find("timing")->as_object().find("arduinoCliChildWallMs"),
        json::Value());
    EXPECT_EQ(core.calls_of("standin-ld"), 2U) << relinked_log;
    const fs::path build = relinked.find("path")->as_string();
    const std::string project = build.filename().string() + ".ino";
    EXPECT_NE(testing::read_file(build / (project + ".elf")).find("delay(7)"), std::string::npos);
    EXPECT_EQ(testing::read_file(build / (project + ".bootloader.bin")), bootloader);
    EXPECT_EQ(testing::read_file(build / (project + ".partitions.bin")), partitions);
    const std::string relinked_image = testing::read_file(build / (project + ".bin"));
    const std::string flash_args = testing::read_file(build / "flash_args");
    for (const std::string& image :
         {project + ".bootloader.bin", project + ".partitions.bin", project + ".bin"}) {
        EXPECT_NE(flash_args.find(image), std::string::npos) << flash_args;
        EXPECT_GE(fs::last_write_time(build / image), fs::last_write_time(build / (project + ".elf")))
            << image;
    }

    // A retained build the route cannot trust is not replayed: the Arduino CLI builds the change and
    // leaves a fresh baseline.
    struct Spoiled {
        std::string_view why;
        std::function<void(const fs::path&)> spoil;
        std::string_view refusal;
    };
    const std::vector<Spoiled> spoiled = {
        {"two sketch rows",
         [](const fs::path& folder) {
             const std::string rows = testing::read_file(folder / "compile_commands.json");
             const std::size_t sketch = rows.find("\"file\"");
             ASSERT_NE(sketch, std::string::npos);
             const std::size_t open = rows.rfind('{', sketch);
             const std::size_t close = rows.find('}', sketch);
             testing::write_file(folder / "compile_commands.json",
                                 "[" + rows.substr(open, close - open + 1) + "," + rows.substr(1));
         },
         "ESP32 NativeRelink compile command database has more than one sketch entry"},
        {"an interrupted core build",
         [](const fs::path& folder) { testing::write_file(folder / "file_opts", "-DSTALE\n"); },
         "ESP32 NativeRelink requires an empty file_opts (an interrupted core build left it dirty)"},
        {"a linked build option file",
         [](const fs::path& folder) {
             fs::remove(folder / "build_opt.h");
             fs::create_symlink(folder / "file_opts", folder / "build_opt.h");
         },
         "ESP32 NativeRelink baseline input is not a regular file: "},
    };
    int delay = 20;
    for (const Spoiled& c : spoiled) {
        c.spoil(build);
        const std::string code = fmt::format("void setup() {{}}\nvoid loop() {{ delay({}); }}\n", delay);
        const json::Object rebuilt =
            result_document(m_page->call(delay, "compile_sketch", esp32_fixture_args(code, delay)));
        ++delay;
        ASSERT_FALSE(rebuilt.empty()) << c.why;
        const std::string trace = trace_of(rebuilt);
        EXPECT_NE(trace.find(fmt::format("[DIAG] ESP32 NativeRelink not eligible: {}", c.refusal)),
                  std::string::npos)
            << c.why << "\n"
            << trace;
        EXPECT_NE(build_mode_of(rebuilt), "native-relink-compile-only") << c.why;
        EXPECT_NE(testing::read_file(build / (project + ".elf")).find(code.substr(code.find("delay("))),
                  std::string::npos)
            << c.why;
        EXPECT_NE(rebuilt.find("log")->as_string().find("ESP32 NativeRelink baseline authenticated"),
                  std::string::npos)
            << c.why;
    }

    // A replay that fails part way clears the build folder for exactly one clean Arduino CLI build.
    {
        fs::remove(build / "build_opt.h");
        testing::write_file(build / "build_opt.h", "");
        core.fail_next_link();
        const std::string code = "void setup() {}\nvoid loop() { delay(30); }\n";
        const json::Object rebuilt =
            result_document(m_page->call(30, "compile_sketch", esp32_fixture_args(code, 30)));
        ASSERT_FALSE(rebuilt.empty());
        const std::string trace = trace_of(rebuilt);
        EXPECT_NE(trace.find("[WARN] ESP32 NativeRelink replay failed: link failed: standin-ld: link refused "
                             "by the fixture"),
                  std::string::npos)
            << trace;
        EXPECT_NE(trace.find("; running exactly one clean Arduino CLI fallback.\n"), std::string::npos)
            << trace;
        EXPECT_NE(trace.find("[INFO] ESP32 NativeRelink fallback guard: cleared the target build directory "
                             "before Arduino CLI fallback.\n"),
                  std::string::npos)
            << trace;
        EXPECT_NE(build_mode_of(rebuilt), "native-relink-compile-only");
        EXPECT_NE(testing::read_file(build / (project + ".elf")).find("delay(30)"), std::string::npos);
    }

    // Builds the sketch-only route could not replay leave no baseline, yet build.
    struct Case {
        std::string_view why;
        std::string code;
        bool qualification;
    };
    const std::vector<Case> cases = {
        {"a block comment hides what the sketch includes",
         "/* #include <Wire.h> */\nvoid setup() {}\nvoid loop() { delay(2); }\n", true},
        {"no qualification access", "void setup() {}\nvoid loop() { delay(3); }\n", false},
    };
    int run = 2;
    for (const Case& c : cases) {
        json::Object args = esp32_fixture_args(c.code, run);
        if (!c.qualification) {
            args = compile_args(c.code, run_id(run));
            args.set("fqbn", "esp32:esp32:esp32c6");
        }
        const json::Object other = result_document(m_page->call(run++, "compile_sketch", args));
        ASSERT_FALSE(other.empty()) << c.why;
        const std::string other_log = other.find("log")->as_string();
        EXPECT_EQ(other_log.find("ESP32 NativeRelink baseline authenticated"), std::string::npos)
            << c.why << "\n"
            << other_log;
    }

    // The relinked application image is a clean Arduino CLI build's, equal or equal by its
    // payload-equivalence witness: the two sketch units differ in their line markers, which reach only
    // the ELF (so its digest field and the footer), never the payload.
    m_page->call(50, "clear_board_compile_cache", fqbn_args("esp32:esp32:esp32c6"));
    const json::Object full = result_document(m_page->call(
        51, "compile_sketch", esp32_fixture_args("void setup() {}\nvoid loop() { delay(7); }\n", 51)));
    ASSERT_FALSE(full.empty());
    EXPECT_NE(build_mode_of(full), "native-relink-compile-only");
    ASSERT_TRUE(payload_segments(relinked_image));
    EXPECT_EQ(payload_segments(relinked_image), payload_segments(esp32_application_image(full)));
}

// A sketch that includes Arduino.h itself: the sketch-only route writes the include in front of it once
// more, which the guarded header turns into nothing, so the relinked image is the full build's by its
// payload.
TEST_F(QualificationCompileOverHost,
       OnTheFixtureEsp32CoreASketchWithItsOwnArduinoIncludeRelinksToTheFullBuildsPayload) {
    const testing::Esp32FixtureCore core =
        testing::write_esp32_fixture_core(s_sysroot->root, esp32_calls_folder() / "esp32-include-calls.log");
    const auto sketch = [](int ms) {
        return fmt::format("#include <Arduino.h>\nvoid setup() {{}}\nvoid loop() {{ delay({}); }}\n", ms);
    };
    m_page->call(70, "clear_board_compile_cache", fqbn_args("esp32:esp32:esp32c6"));
    const json::Object built =
        result_document(m_page->call(71, "compile_sketch", esp32_fixture_args(sketch(1), 71)));
    ASSERT_FALSE(built.empty());
    const json::Object relinked =
        result_document(m_page->call(72, "compile_sketch", esp32_fixture_args(sketch(7), 72)));
    ASSERT_EQ(build_mode_of(relinked), "native-relink-compile-only") << trace_of(relinked);
    const std::string relinked_image = esp32_application_image(relinked);

    m_page->call(73, "clear_board_compile_cache", fqbn_args("esp32:esp32:esp32c6"));
    const json::Object full =
        result_document(m_page->call(74, "compile_sketch", esp32_fixture_args(sketch(7), 74)));
    ASSERT_FALSE(full.empty());
    EXPECT_NE(build_mode_of(full), "native-relink-compile-only");
    ASSERT_TRUE(payload_segments(relinked_image));
    EXPECT_EQ(payload_segments(relinked_image), payload_segments(esp32_application_image(full)));
}

}  // namespace
}  // namespace zarn::app::compile

namespace zarn::app::compile {
namespace {

const json::Object* unit_of_kind(const json::Array& units, std::string_view kind) {
    for (const json::Value& unit : units) {
        if (unit.as_object().find("kind")->as_string() == kind) {
            return &unit.as_object();
        }
    }
    return nullptr;
}

bool lists(const json::Value& texts, std::string_view text) {
    return std::ranges::any_of(texts.as_array(),
                               [&](const json::Value& item) { return item.as_string() == text; });
}

// The compiler's own view of a finished run: the sketch's GIMPLE calls the core, the library unit
// names its library, and a run is observed once.
TEST_F(CompileSketchOverHost, TheCompilerObservationOfARunIsItsBuildAndIsGivenOnce) {
    constexpr std::string_view code =
        "#include <Wire.h>\n"
        "void setup() { Wire.begin(); pinMode(13, OUTPUT); }\n"
        "void loop() { digitalWrite(13, HIGH); }\n";
    const json::Object compiled =
        result_document(m_page->call(1, "compile_sketch", compile_args(code, run_id(41))));
    ASSERT_FALSE(compiled.empty());
    json::Object observe;
    // Any spelling of the run id finds its run.
    std::string upper = run_id(41);
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    observe.set("runId", upper);
    const json::Value answer = m_page->call(2, "observe_compiled_resources", observe);
    ASSERT_EQ(*answer.as_object().find("ok"), json::Value(true)) << json::write(answer);
    const json::Object& document = answer.as_object().find("result")->as_object();

    EXPECT_EQ(document.find("codeSha256")->as_string(), hash::sha256_hex(code));
    EXPECT_EQ(*document.find("context"), *compiled.find("resourceBoardIdentity"));
    EXPECT_EQ(document.find("compileCommandsSha256")->as_string(),
              hash::sha256_hex(testing::read_file(fs::path(compiled.find("path")->as_string()) /
                                                  "compile_commands.json")));
    const json::Array& units = document.find("units")->as_array();
    const json::Object* sketch = unit_of_kind(units, "sketch");
    ASSERT_NE(sketch, nullptr) << json::write(*document.find("gaps"));
    EXPECT_NE(sketch->find("gimple")->as_string().find("digitalWrite (13, 1);"), std::string::npos);
    EXPECT_EQ(sketch->find("gimpleSha256")->as_string(),
              hash::sha256_hex(sketch->find("gimple")->as_string()));
    EXPECT_TRUE(lists(*sketch->find("referencedSymbols"), "digitalWrite"));
    const json::Array& defined = sketch->find("definedSymbols")->as_array();
    EXPECT_TRUE(std::ranges::any_of(defined, [](const json::Value& name) {
        return name.as_string().starts_with("setup");
    })) << json::write(*sketch->find("definedSymbols"));
    EXPECT_EQ(*sketch->find("libraryRoot"), json::Value());
    const json::Object* wire = unit_of_kind(units, "library");
    ASSERT_NE(wire, nullptr);
    EXPECT_TRUE(fs::is_regular_file(fs::path(wire->find("libraryRoot")->as_string()) / "library.properties"));
    EXPECT_EQ(wire->find("libraryVersion")->kind(), json::Kind::string);
    // Every compiled file is listed; the core's files have symbols but are no units.
    EXPECT_GT(document.find("symbols")->as_array().size(), units.size());
    EXPECT_GE(document.find("compiledFiles")->as_array().size(), document.find("symbols")->as_array().size());
    // The capture folder is gone.
    for (const auto& entry : fs::directory_iterator(temp / "tmp")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("zarn-resource-observation-"))
            << entry.path();
    }

    EXPECT_EQ(error_text(m_page->call(3, "observe_compiled_resources", observe)),
              "recognition.snapshot.unavailable");

    // What the observed files hold now: the same until one of them changes.
    const auto current = [&](int id) {
        const json::Value digests = m_page->call(id, "digest_observed_sources", observe);
        EXPECT_EQ(*digests.as_object().find("ok"), json::Value(true)) << json::write(digests);
        return digests.as_object().find("result")->as_object();
    };
    const json::Object unchanged = current(4);
    EXPECT_EQ(*unchanged.find("sources"), *document.find("sources"));
    EXPECT_EQ(*unchanged.find("compileCommandsSha256"), *document.find("compileCommandsSha256"));
    const fs::path build = compiled.find("path")->as_string();
    const fs::path sketch_file = build / "sketch" / (build.filename().string() + ".ino.cpp");
    testing::write_file(sketch_file, testing::read_file(sketch_file) + "// edited\n");
    const json::Object edited = current(5);
    std::size_t changed = 0;
    const json::Array& before = document.find("sources")->as_array();
    for (const json::Value& source : edited.find("sources")->as_array()) {
        changed += std::ranges::find(before, source) == before.end() ? 1 : 0;
    }
    EXPECT_EQ(changed, 1u) << json::write(*edited.find("sources"));
    observe.set("runId", run_id(40));
    EXPECT_EQ(error_text(m_page->call(6, "digest_observed_sources", observe)),
              "recognition.snapshot.unavailable");
}

TEST_F(CompileSketchOverHost, ASourceChangedBeforeTheObservationIsRefused) {
    const json::Object compiled =
        result_document(m_page->call(1, "compile_sketch", compile_args(k_blink, run_id(42))));
    ASSERT_FALSE(compiled.empty());
    const fs::path build = compiled.find("path")->as_string();
    const fs::path sketch = build / "sketch" / (build.filename().string() + ".ino.cpp");
    ASSERT_TRUE(fs::is_regular_file(sketch));
    testing::write_file(sketch, testing::read_file(sketch) + "// edited\n");
    json::Object observe;
    observe.set("runId", run_id(42));
    EXPECT_EQ(error_text(m_page->call(2, "observe_compiled_resources", observe)),
              "recognition.registered-source.stale");
}

// An AI candidate's compile: its own run, its own progress events and a compact answer.
class CandidateCompileOverHost : public CompileSketchOverHost {
protected:
    static std::string core_version() {
        return fs::directory_iterator(s_sysroot->root / "packages/arduino/hardware/avr")->path().filename();
    }

    static json::Object candidate_args(std::string_view code, int run) {
        json::Object args;
        args.set("candidateId", "6F9619FF-8B86-D011-B42D-00C04FC964FF");
        args.set("runId", "{" + run_id(run) + "}");
        args.set("code", code);
        args.set("fqbn", "arduino:avr:uno");
        args.set("boardPackageId", "arduino:avr:uno");
        args.set("coreVersion", core_version());
        args.set("sourceMapJson", "");
        return args;
    }

    // The answer's object; its keys must come in byte order.
    static json::Object candidate_result(const json::Value& message) {
        const json::Object& answer = message.as_object();
        EXPECT_EQ(*answer.find("ok"), json::Value(true)) << json::write(json::Value{answer});
        if (answer.find("ok")->as_bool() != true) {
            return {};
        }
        const std::string& text = answer.find("result")->as_string();
        auto document = json::parse(text);
        EXPECT_TRUE(document.has_value()) << text;
        EXPECT_EQ(json::write(*document, json::Layout::compact_sorted), text);
        std::vector<std::string> keys;
        for (const auto& [key, value] : document->as_object()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"alias", "artifactCount", "firmware", "log",
                                                  "memberIdentity", "ok", "runId", "sourceSha256"}));
        return document->as_object();
    }

    // The live processes that run from the suite's toolchain root. bubblewrap's own are not among them:
    // the box a compile's start prepares for the next compile of its folder names the root among its
    // mounts and waits, running nothing, until a compile takes it; a box's program, once it runs, is a
    // process of its own that names the root.
    static std::vector<pid_t> toolchain_processes() {
        std::vector<pid_t> pids = testing::processes_naming(s_sysroot->root);
        std::erase_if(pids, [](pid_t pid) { return !testing::process_alive(pid) || runs_bubblewrap(pid); });
        return pids;
    }
    static bool runs_bubblewrap(pid_t pid) {
        const std::string line = testing::command_line_of(pid);
        return fs::path(line.substr(0, line.find('\0'))).filename() == platform::process::k_bubblewrap_program;
    }

    // Every event other than the candidate's progress, by name.
    std::vector<std::string> foreign_events() const {
        std::vector<std::string> names;
        for (const auto& [event, payload] : m_page->events) {
            if (event != "ai-candidate-progress") {
                names.push_back(event);
            }
        }
        return names;
    }
};

TEST_F(CandidateCompileOverHost, AnswersTheHexThatRunsOnSimavrAndReportsOnlyItsOwnProgress) {
    ZARN_REQUIRE_TOOL("simavr");
    const std::string code = testing::printing_uno_sketch("candidate firmware runs");
    json::Object args = candidate_args(code, 20);
    args.set("captureFirmware", true);
    const json::Object result = candidate_result(m_page->call(1, "compile_ai_candidate", args));
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(*result.find("ok"), json::Value(true)) << result.find("log")->as_string();
    EXPECT_EQ(*result.find("runId"), json::Value(run_id(20)));
    EXPECT_EQ(*result.find("sourceSha256"), json::Value(hash::sha256_hex(code)));
    EXPECT_EQ(*result.find("memberIdentity"), json::Value(hash::sha256_hex("")));
    EXPECT_GE(result.find("artifactCount")->as_u64(), 2U);
    const json::Object& firmware = result.find("firmware")->as_object();
    EXPECT_EQ(*firmware.find("format"), json::Value("ihex"));
    EXPECT_EQ(*firmware.find("fqbn"), json::Value("arduino:avr:uno"));
    const std::string& hex = firmware.find("content")->as_string();
    EXPECT_EQ(*firmware.find("sha256"), json::Value(hash::sha256_hex(hex)));
    testing::write_tree_file(temp.path() / "candidate.hex", hex);
    EXPECT_NE(testing::simavr_output(temp.path() / "candidate.hex").find("candidate firmware runs"),
              std::string::npos);

    EXPECT_EQ(foreign_events(), std::vector<std::string>{});
    ASSERT_FALSE(m_page->events.empty());
    for (const auto& [event, payload] : m_page->events) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : payload.as_object()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"message", "percentage", "runId"})) << json::write(payload);
        EXPECT_EQ(*payload.as_object().find("runId"), json::Value(run_id(20)));
        EXPECT_NE(*payload.as_object().find("message"), json::Value("Initializing environment..."));
    }

    // Without the flag no firmware is read; the same run id cannot run twice but still resolves.
    args.set("captureFirmware", json::Value());
    args.set("runId", run_id(21));
    EXPECT_EQ(*candidate_result(m_page->call(2, "compile_ai_candidate", args)).find("firmware"),
              json::Value());
    const json::Object again = candidate_result(m_page->call(3, "compile_ai_candidate", args));
    EXPECT_EQ(*again.find("ok"), json::Value(false));
    EXPECT_EQ(*again.find("log"), json::Value("Build runId is already active or was recently completed"));
}

TEST_F(CandidateCompileOverHost, AnotherCoreVersionIsRefusedAndACompilerErrorResolvesNotOk) {
    json::Object args = candidate_args(k_blink, 22);
    args.set("coreVersion", core_version() + ".1");
    EXPECT_EQ(error_text(m_page->call(1, "compile_ai_candidate", args)),
              "候选编译的实际 Core 版本已变化，请重新加载板卡后重试");

    // The compiler's text comes back as the log, with the sketch copy it named as the alias.
    const std::string broken = "void setup() { undeclared_name(); }\nvoid loop() {}\n";
    const json::Object failed =
        candidate_result(m_page->call(2, "compile_ai_candidate", candidate_args(broken, 23)));
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(*failed.find("ok"), json::Value(false));
    EXPECT_EQ(failed.find("artifactCount")->as_u64(), 0U);
    EXPECT_EQ(*failed.find("firmware"), json::Value());
    const std::string& log = failed.find("log")->as_string();
    EXPECT_NE(log.find("undeclared_name"), std::string::npos) << log;
    ASSERT_EQ(failed.find("alias")->kind(), json::Kind::object) << log;
    const json::Object& alias = failed.find("alias")->as_object();
    EXPECT_EQ(*alias.find("status"), json::Value("trusted"));
    EXPECT_EQ(*alias.find("runId"), json::Value(run_id(23)));
    EXPECT_NE(log.find(alias.find("basename")->as_string() + ":1:"), std::string::npos) << log;
    // A failed candidate never installs the libraries it lacks.
    EXPECT_EQ(log.find("[AutoFix]"), std::string::npos) << log;
    EXPECT_EQ(foreign_events(), std::vector<std::string>{});
}

TEST_F(CandidateCompileOverHost, CancellingRejectsWithTheCancelTextAndLeavesNoProcess) {
    const std::string code = std::string(k_blink) + "int cancelled_candidate_marker = 1;\n";
    m_page->send(1, "compile_ai_candidate", candidate_args(code, 24));
    m_page->wait_for_event("ai-candidate-progress");
    json::Object cancel;
    cancel.set("runId", run_id(24));
    const json::Value cancelled = m_page->call(2, "cancel_foreground_build", cancel);
    EXPECT_EQ(*cancelled.as_object().find("ok"), json::Value(true)) << json::write(cancelled);
    EXPECT_NE(error_text(m_page->answer(1)).find("ZARN_BUILD_CANCELED"), std::string::npos);
    EXPECT_TRUE(testing::eventually([] { return toolchain_processes().empty(); }));
}

// A drafted library: staged below the data root under a token, and compiled against only under it.
class LibraryCandidateOverHost : public CandidateCompileOverHost {
protected:
    void SetUp() override {
        CandidateCompileOverHost::SetUp();
        context.paths.data_root = [data = data()]() -> Result<fs::path> { return data; };
    }
    virtual fs::path data() const { return temp.path() / "data"; }
    fs::path drafts() const { return data() / "state/ai-libraries-v1/drafts"; }
    std::size_t draft_count() const {
        std::error_code error;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(drafts(), error), fs::directory_iterator()));
    }

    static json::Object prepare_args(const ai::library_candidates::LibraryFiles& files) {
        json::Object map;
        for (const auto& [path, text] : files) {
            map.set(path, text);
        }
        json::Object args;
        args.set("files", std::move(map));
        args.set("fqbn", "arduino:avr:uno");
        args.set("boardPackageId", "");
        args.set("coreVersion", core_version());
        args.set("sourceSha256", hash::sha256_hex(files.at("examples/compile_check/compile_check.ino")));
        return args;
    }

    json::Value prepare(const ai::library_candidates::LibraryFiles& files) {
        return m_page->call(++m_calls, "ai_prepare_library", prepare_args(files));
    }

    json::Object token_compile(std::string_view token, std::string_view code) {
        json::Object args = candidate_args(code, 60 + ++m_calls);
        args.set("boardPackageId", "");
        args.set("libraryToken", token);
        return args;
    }

    int m_calls = 0;
};

TEST_F(LibraryCandidateOverHost, BrokenFileSetsGetTheirTextsAndLeaveNoDraft) {
    namespace lc = ai::library_candidates;
    using lc::testing::ai_library_files;
    const std::string id(lc::testing::k_fixture_id);
    auto with = [](std::string path, std::string text) {
        lc::LibraryFiles files = ai_library_files();
        files[path] = std::move(text);
        return files;
    };
    const std::vector<std::pair<lc::LibraryFiles, std::string>> rows = {
        {with("src/nul.h", std::string("a\0b", 3)), std::string(lc::k_invalid_library_file) + "src/nul.h"},
        {with("blocks/blocks.json", R"([{"type":")" + id + R"(_x","mutator":"m"}])"),
         std::string(lc::k_block_not_declarative)},
        // Passes the file checks; the quality gate finds the toolbox naming a block no one declares.
        {with("blocks/toolbox.json",
              R"({"kind":"flyoutToolbox","contents":[{"kind":"block","type":")" + id + R"(_ghost"}]})"),
         "Toolbox exposes block types not declared in zarn-blocks.json"},
    };
    for (const auto& [files, error] : rows) {
        SCOPED_TRACE(error);
        EXPECT_NE(error_text(prepare(files)).find(error), std::string::npos);
        EXPECT_EQ(draft_count(), 0U);
    }
    json::Object upper = prepare_args(ai_library_files());
    std::string digest = upper.find("sourceSha256")->as_string();
    std::ranges::transform(digest, digest.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    upper.set("sourceSha256", digest);
    EXPECT_EQ(error_text(m_page->call(++m_calls, "ai_prepare_library", upper)),
              lc::k_source_identity_mismatch);

    testing::write_tree_file(data() / "libraries/arduino_avr_uno" / id / "library.json", "{}");
    EXPECT_EQ(error_text(prepare(ai_library_files())), lc::k_library_id_exists);
    EXPECT_EQ(draft_count(), 0U);
}

TEST_F(LibraryCandidateOverHost, TheCheckSketchCompilesWithItsTokenOnlyAndAChangedPackageIsRefused) {
    namespace lc = ai::library_candidates;
    const json::Value prepared = prepare(lc::testing::ai_library_files());
    ASSERT_EQ(*prepared.as_object().find("ok"), json::Value(true)) << json::write(prepared);
    const json::Object& result = prepared.as_object().find("result")->as_object();
    const std::string token = result.find("token")->as_string();
    EXPECT_TRUE(std::regex_match(token, std::regex("^[0-9a-f]{32}$"))) << token;
    EXPECT_EQ(*result.find("packageId"), json::Value(lc::testing::k_fixture_id));
    const fs::path package = drafts() / token / "package";
    EXPECT_TRUE(fs::is_regular_file(package / ".zarn-quality-report.json"));
    EXPECT_EQ(*result.find("contentSha256"), json::Value(*quality::compute_package_content_sha256(package)));

    const std::string sketch(lc::testing::k_fixture_sketch);
    json::Object plain = candidate_args(sketch, 50);
    plain.set("boardPackageId", "");
    const json::Object without = candidate_result(m_page->call(++m_calls, "compile_ai_candidate", plain));
    EXPECT_EQ(*without.find("ok"), json::Value(false));
    EXPECT_NE(without.find("log")->as_string().find("ZarnAiLed.h"), std::string::npos);

    EXPECT_EQ(error_text(m_page->call(++m_calls, "compile_ai_candidate", token_compile(token, sketch + " "))),
              lc::k_identity_mismatch);
    json::Object install;
    install.set("token", token);
    EXPECT_EQ(error_text(m_page->call(++m_calls, "ai_install_library", install)), lc::k_not_installable);
    json::Object export_args = install;
    export_args.set("destination", (temp.path() / "AI-LED.ZIP").string());
    EXPECT_EQ(error_text(m_page->call(++m_calls, "ai_export_library", export_args)), lc::k_not_verified);
    const json::Object with =
        candidate_result(m_page->call(++m_calls, "compile_ai_candidate", token_compile(token, sketch)));
    EXPECT_EQ(*with.find("ok"), json::Value(true)) << with.find("log")->as_string();

    // One byte added to a staged file: refused until the file is as staged again.
    const std::string header = testing::read_file(package / "src/ZarnAiLed.h");
    testing::write_file(package / "src/ZarnAiLed.h", header + " ");
    EXPECT_EQ(error_text(m_page->call(++m_calls, "compile_ai_candidate", token_compile(token, sketch))),
              lc::k_package_changed);
    testing::write_file(package / "src/ZarnAiLed.h", header);

    // The export holds the package's own files, 0644, and never takes an existing name.
    ZARN_REQUIRE_TOOL("python3");
    ASSERT_EQ(*m_page->call(++m_calls, "ai_export_library", export_args).as_object().find("ok"),
              json::Value(true));
    const testing::CommandResult listed = testing::run_command(
        "python3 -c \"import sys, zipfile; [print(i.filename, oct(i.external_attr >> 16), i.compress_type) "
        "for i in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename)]\" " +
        (temp.path() / "AI-LED.ZIP").string());
    std::string expected;
    for (const auto& [path, text] : lc::testing::ai_library_files()) {
        expected += path + " 0o100644 8\n";
    }
    EXPECT_EQ(listed.output, expected);
    const std::string exported = testing::read_file(temp.path() / "AI-LED.ZIP");
    EXPECT_EQ(error_text(m_page->call(++m_calls, "ai_export_library", export_args)),
              lc::k_export_destination_taken);
    export_args.set("destination", (temp.path() / "AI-LED.tar").string());
    EXPECT_EQ(error_text(m_page->call(++m_calls, "ai_export_library", export_args)),
              lc::k_export_destination_taken);
    EXPECT_EQ(testing::read_file(temp.path() / "AI-LED.ZIP"), exported);

    // Installed under a record until the finish; a finish with loaded false moves the library aside.
    const fs::path installed = data() / "libraries/arduino_avr_uno" / lc::testing::k_fixture_id;
    const fs::path record = data() / "state/ai-libraries-v1/pending" / (token + ".json");
    const auto call_ok = [&](std::string_view command, const json::Object& args) {
        const json::Value answer = m_page->call(++m_calls, command, args);
        EXPECT_EQ(*answer.as_object().find("ok"), json::Value(true)) << command << json::write(answer);
    };
    call_ok("ai_install_library", install);
    EXPECT_EQ(testing::read_file(installed / "src/ZarnAiLed.h"), header);
    EXPECT_EQ(testing::read_file(record), R"({"id":")" + std::string(lc::testing::k_fixture_id) +
                                              R"(","scope":"arduino_avr_uno","content":")" +
                                              result.find("contentSha256")->as_string() + R"("})");
    EXPECT_EQ(error_text(m_page->call(++m_calls, "ai_install_library", install)), lc::k_not_installable);
    json::Object finish = install;
    finish.set("loaded", false);
    call_ok("ai_finish_library", finish);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(std::distance(fs::directory_iterator(data() / "state/ai-libraries-v1/recovery"),
                            fs::directory_iterator()),
              1);
    EXPECT_EQ(error_text(m_page->call(++m_calls, "ai_finish_library", finish)),
              lc::k_not_awaiting_activation);

    // Installed again and confirmed: the library stays, also after the discard.
    call_ok("ai_install_library", install);
    finish.set("loaded", true);
    call_ok("ai_finish_library", finish);
    EXPECT_FALSE(fs::exists(record));

    // Its sources read back as a listing, a page and a bundle of the installed copy.
    json::Object source;
    source.set("fqbn", "arduino:avr:uno");
    source.set("boardPackageId", "");
    source.set("packageId", lc::testing::k_fixture_id);
    source.set("contentSha256", result.find("contentSha256")->as_string());
    const auto read_source = [&](const json::Object& args) {
        const json::Value answer = m_page->call(++m_calls, "ai_read_library_source", args);
        EXPECT_EQ(*answer.as_object().find("ok"), json::Value(true)) << json::write(answer);
        return answer.as_object().find("result")->as_object();
    };
    EXPECT_EQ(read_source(source).find("files")->as_array().size(), lc::testing::ai_library_files().size());
    json::Object page = source;
    page.set("path", "src/ZarnAiLed.h");
    EXPECT_EQ(*read_source(page).find("content"), json::Value(header));
    json::Object bundle = source;
    bundle.set("bundle", true);
    const json::Object bundled = read_source(bundle).find("files")->as_object();
    EXPECT_EQ(bundled.size(), lc::testing::ai_library_files().size());
    EXPECT_EQ(*bundled.find("src/ZarnAiLed.h"), json::Value(header));
    page.set("packageId", "zarn_ai..x");
    EXPECT_EQ(error_text(m_page->call(++m_calls, "ai_read_library_source", page)),
              lc::k_library_identity_invalid);

    json::Object discard;
    discard.set("token", token);
    EXPECT_EQ(*m_page->call(++m_calls, "ai_discard_library", discard).as_object().find("ok"),
              json::Value(true));
    EXPECT_FALSE(fs::exists(drafts() / token));
    EXPECT_TRUE(fs::is_regular_file(installed / "src/ZarnAiLed.h"));
    EXPECT_EQ(error_text(m_page->call(++m_calls, "compile_ai_candidate", token_compile(token, sketch))),
              lc::k_candidate_expired);
    EXPECT_EQ(*m_page->call(++m_calls, "ai_discard_library", discard).as_object().find("ok"),
              json::Value(true));
}

// The data root is the one compiles resolve libraries below, as in the application; what a test installs
// there goes again with it.
class InstalledLibraryOverHost : public LibraryCandidateOverHost {
protected:
    fs::path data() const override { return s_sysroot->root; }
    void TearDown() override {
        LibraryCandidateOverHost::TearDown();
        std::error_code error;
        fs::remove_all(data() / "libraries/arduino_avr_uno" / ai::library_candidates::testing::k_fixture_id,
                       error);
        fs::remove_all(data() / "state/ai-libraries-v1", error);
    }

    bool plain_compile_passes(int run) {
        json::Object args = candidate_args(ai::library_candidates::testing::k_fixture_sketch, run);
        args.set("boardPackageId", "");
        const json::Object result = candidate_result(m_page->call(++m_calls, "compile_ai_candidate", args));
        if (result.empty()) {
            return false;
        }
        const std::string& log = result.find("log")->as_string();
        EXPECT_TRUE(result.find("ok")->as_bool() || log.contains("ZarnAiLed.h")) << log;
        return result.find("ok")->as_bool();
    }
};

// A compile without the token resolves against the installed libraries only: it misses the library
// before the install, finds the installed copy after it, and misses it again once it is rolled back.
TEST_F(InstalledLibraryOverHost, CompilesResolveTheLibrariesAnInstallOrFinishLeftBehind) {
    namespace lc = ai::library_candidates;
    const json::Value prepared = prepare(lc::testing::ai_library_files());
    ASSERT_EQ(*prepared.as_object().find("ok"), json::Value(true)) << json::write(prepared);
    json::Object token;
    token.set("token", prepared.as_object().find("result")->as_object().find("token")->as_string());
    const std::string sketch(lc::testing::k_fixture_sketch);
    ASSERT_EQ(*candidate_result(m_page->call(++m_calls, "compile_ai_candidate",
                                             token_compile(token.find("token")->as_string(), sketch)))
                   .find("ok"),
              json::Value(true));
    const auto call_ok = [&](std::string_view command, const json::Object& args) {
        const json::Value answer = m_page->call(++m_calls, command, args);
        ASSERT_EQ(*answer.as_object().find("ok"), json::Value(true)) << command << json::write(answer);
    };

    EXPECT_FALSE(plain_compile_passes(80));
    call_ok("ai_install_library", token);
    EXPECT_TRUE(plain_compile_passes(81));
    json::Object finish = token;
    finish.set("loaded", false);
    call_ok("ai_finish_library", finish);
    EXPECT_FALSE(plain_compile_passes(82));
    call_ok("ai_install_library", token);
    finish.set("loaded", true);
    call_ok("ai_finish_library", finish);
    EXPECT_TRUE(plain_compile_passes(83));
}

TEST_F(LibraryCandidateOverHost, AThirteenthCandidateIsRefusedAndWritesNothing) {
    for (std::size_t n = 0; n < ai::library_candidates::k_max_candidates; ++n) {
        ASSERT_EQ(*prepare(ai::library_candidates::testing::ai_library_files()).as_object().find("ok"),
                  json::Value(true));
    }
    EXPECT_EQ(error_text(prepare(ai::library_candidates::testing::ai_library_files())),
              ai::library_candidates::k_too_many_candidates);
    EXPECT_EQ(draft_count(), ai::library_candidates::k_max_candidates);
}

}  // namespace
}  // namespace zarn::app::compile
