// A core installed the way the core manager installs one (install_core from a package index) offers its
// boards to the catalogue of new projects, by the names of its boards file, and a project created for
// one of them compiles: the fixture arduino:samd core (Debian's ARM toolchain behind a Core of ours) in a
// real `corvane --headless`.
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/loopback_page.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// A sketch that needs the core's own runtime (delay) and nothing of a board's pins.
constexpr std::string_view k_sketch = R"(#include <Arduino.h>

static unsigned long ticks = 0;

void setup() {}

void loop() {
  ++ticks;
  delay(ticks % 10);
}
)";

// The result of a successful call; the test fails with the error of any other.
json::Value result_of(const json::Value& answer) {
    const json::Object& message = answer.as_object();
    EXPECT_EQ(*message.find("ok"), json::Value(true)) << json::write(answer);
    const json::Value* result = message.find("result");
    return result != nullptr ? *result : json::Value();
}

const std::string* member_text(const json::Value& value, std::string_view name) {
    const json::Value* member = value.kind() == json::Kind::object ? value.as_object().find(name) : nullptr;
    return member != nullptr && member->kind() == json::Kind::string ? &member->as_string() : nullptr;
}

TEST(InstalledCoreBoards, AnInstalledCoresBoardIsListedByItsBoardsFileNameAndAProjectForItCompiles) {
    ZARN_REQUIRE_TOOL("arm-none-eabi-gcc");
    const TempDir temp;
    const fs::path data = temp / "store";
    fs::create_directories(data);
    std::vector<platform::process::EnvironmentEdit> environment = isolated_environment(temp / "home");
    environment.push_back({"ZARN_V91_DATA_ROOT", data.string()});
    environment.push_back({"ZARN_V91_PROJECTS_ROOT", (temp / "projects").string()});
    HeadlessRun run(program_path("corvane"), environment);
    ASSERT_TRUE(run.url_line()) << run.output();
    const std::unique_ptr<Page> page = Page::of_listening_line(*run.url_line());
    ASSERT_NE(page, nullptr);

    // The page names a local file only inside its scope: the index comes from a loopback server.
    const fs::path index = binary_dir() / "fixtures/samd/index/package_zarn_samd_index.json";
    const platform::http::testing::LoopbackServer server({}, index.parent_path());
    page->send(1, "install_core",
               arguments({{"package", json::Value("arduino:samd")},
                               {"indexUrl", json::Value(server.base_url() + "/" + index.filename().string())}}));
    // The index is the test's, none the program knows: the user trusts it in the core's question.
    page->answer_core_question(true);
    result_of(page->answer(1));

    const json::Value listed = result_of(page->call(2, "arduino_board_listall", {}));
    ASSERT_EQ(listed.kind(), json::Kind::string);
    const auto document = json::parse(listed.as_string());
    ASSERT_TRUE(document) << listed.as_string();
    const json::Value* boards = document->as_object().find("boards");
    ASSERT_NE(boards, nullptr) << listed.as_string();
    const json::Value* mkrzero = nullptr;
    for (const json::Value& board : boards->as_array()) {
        const std::string* fqbn = member_text(board, "fqbn");
        if (fqbn != nullptr && *fqbn == "arduino:samd:mkrzero") {
            mkrzero = &board;
        }
    }
    ASSERT_NE(mkrzero, nullptr) << listed.as_string();
    EXPECT_EQ(*member_text(*mkrzero, "name"), "Arduino MKRZERO");
    const json::Value* platform = mkrzero->as_object().find("platform");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(*member_text(*platform->as_object().find("metadata"), "id"), "arduino:samd");

    // The catalogue creates the project with the board's FQBN as board and package identity.
    const json::Value created =
        result_of(page->call(3, "create_project",
                             arguments({{"name", json::Value("Zero")},
                                        {"board", json::Value("arduino:samd:mkrzero")},
                                        {"boardPackageId", json::Value("arduino:samd:mkrzero")},
                                        {"templateId", json::Value("empty")}})));
    ASSERT_NE(member_text(created, "board"), nullptr) << json::write(created);
    EXPECT_EQ(*member_text(created, "board"), "arduino:samd:mkrzero");
    const json::Value compiled = result_of(
        page->call(4, "compile_sketch",
                   arguments({{"code", json::Value(std::string(k_sketch))},
                              {"fqbn", json::Value(*member_text(created, "board"))},
                              {"boardPackageId", json::Value(*member_text(created, "board_package_id"))},
                              {"runId", json::Value("0f8fad5b-d9cb-469f-a165-000000000004")}})));
    ASSERT_EQ(compiled.kind(), json::Kind::string) << json::write(compiled);
    const auto outcome = json::parse(compiled.as_string());
    ASSERT_TRUE(outcome) << compiled.as_string();
    const std::string* build = member_text(*outcome, "path");
    ASSERT_NE(build, nullptr) << compiled.as_string();
    EXPECT_TRUE(fs::is_regular_file(fs::path(*build) / (fs::path(*build).filename().string() + ".ino.bin")))
        << compiled.as_string();
    run.stop();
}

// A FIFO, a socket and a device in an installed core's folder: the compile gets its verdict without a
// wait on any of them, and nothing of the application is left waiting either, so that it still ends
// on a termination request.
TEST(InstalledCoreBoards, ASpecialFileInAnInstalledCoreLeavesNoWaitAndTheApplicationStillEnds) {
    const TempDir temp;
    const fs::path data = temp / "store";
    fs::create_directories(data);
    std::vector<platform::process::EnvironmentEdit> environment = isolated_environment(temp / "home");
    environment.push_back({"ZARN_V91_DATA_ROOT", data.string()});
    environment.push_back({"ZARN_V91_PROJECTS_ROOT", (temp / "projects").string()});
    HeadlessRun run(program_path("corvane"), environment);
    ASSERT_TRUE(run.url_line()) << run.output();
    const std::unique_ptr<Page> page = Page::of_listening_line(*run.url_line());
    ASSERT_NE(page, nullptr);
    // The page names a local file only inside its scope: the index comes from a loopback server.
    const fs::path index = binary_dir() / "fixtures/avr/index/package_zarn_avr_index.json";
    const platform::http::testing::LoopbackServer server({}, index.parent_path());
    page->send(1, "install_core",
               arguments({{"package", json::Value("arduino:avr")},
                               {"indexUrl", json::Value(server.base_url() + "/" + index.filename().string())}}));
    // The index is the test's, none the program knows: the user trusts it in the core's question.
    page->answer_core_question(true);
    result_of(page->answer(1));
    const fs::path platforms = data / "packages" / "arduino" / "hardware" / "avr";
    ASSERT_TRUE(fs::is_directory(platforms));
    const SpecialFiles special(fs::directory_iterator(platforms)->path() / "cores" / "arduino");

    json::Value compiled;
    ends_without_a_wait(special, "the compile", [&] {
        compiled = page->call(2, "compile_sketch",
                              arguments({{"code", json::Value(std::string(k_sketch))},
                                         {"fqbn", json::Value("arduino:avr:uno")},
                                         {"boardPackageId", json::Value("arduino:avr:uno")},
                                         {"runId", json::Value("0f8fad5b-d9cb-469f-a165-000000000005")}}));
    });
    EXPECT_EQ(*compiled.as_object().find("ok"), json::Value(true)) << json::write(compiled);
    FinishedRun end;
    ends_without_a_wait(special, "the application's end", [&] { end = run.stop(); });
    EXPECT_EQ(end.exit_code, 0) << end.standard_error;
}

}  // namespace
}  // namespace zarn::testing
