/*
 * Runs the passport commands through the command table against a board installed in a temporary
 * folder. The fixture writes a package and a matching core folder, then generates and stores a
 * passport for them, so a query starts from a state where the passport agrees with the disk. The
 * tests then change the package, remove the core or record successes, and check the answers and
 * the events.
 */
#include "app/boards/passport_commands.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/boards/board_commands.hpp"
#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/boards/passport/passport_generation.hpp"
#include "app/dispatch/test_context.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::write_tree_file;

class PassportCommands : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    // This is where the commands look for board zb under the test context, so the folder name must
    // equal the board id.
    fs::path board() const { return temp / "desktop/Zarn/boards/zb"; }

    // The package files must be written before the passport is generated, because their content is
    // hashed into it; writing them later would make the passport outdated from the start.
    void install_board() {
        write_tree_file(board() / "board.json",
                        R"({"id":"zb","name":"Zarn Board","version":"1.0.0","fqbn_base":"arduino:avr:uno",)"
                        R"("arduino_core":{"package":"arduino:avr","tested_versions":["1.8.7"]}})");
        write_tree_file(board() / "variants/zb/pins_arduino.h", "#define ZB 1\n");
        // The folder name is the installed core version and equals the one tested version in the
        // manifest, so the core requirement is met.
        fs::create_directories(temp / "sysroot/packages/arduino/hardware/avr/1.8.7");
        const json::Value manifest = passport::read_installed_board_manifest(board()).value();
        const auto requirement =
            passport::parse_arduino_core_requirement(*manifest.as_object().find("arduino_core")).value();
        // Has the length of a SHA-256 in hex; the tests do not check these two values.
        const std::string sha(64, 'a');
        const auto generated = passport::generate_board_passport(
            manifest, sha, sha,
            passport::hash_board_package_content(board(), temp / "data/board-package-libraries/zb").value(),
            passport::check_core_requirement(temp / "sysroot", requirement));
        ASSERT_TRUE(passport::write_board_passport(board(), generated.value()).has_value());
    }

    // Without a board id the argument is left out altogether, as the history command takes none.
    dispatch::CommandOutcome call(std::string_view command,
                                  std::optional<std::string> board_id = std::nullopt) {
        dispatch::Arguments arguments;
        if (board_id) {
            arguments.set("boardId", json::Value(*board_id));
        }
        return command_bodies().at(command)(dispatch::BodyInput{context, "main", arguments});
    }
};

TEST_F(PassportCommands, AnswersTheEvaluatedPassportAndLeavesTheFileAlone) {
    install_board();
    const std::string before = read_file(board() / "zarn.lock");
    const auto fresh = call("get_board_passport", "zb");
    ASSERT_TRUE(fresh.has_value()) << json::write(fresh.error());
    EXPECT_TRUE(json::write(*fresh).starts_with(R"({"schema_version":1,"generated_by":"Zarn",)"));
    EXPECT_EQ(fresh->as_object().find("certification_status")->as_string(), "structure_checked");

    // Same length but other content, so the change shows only through the content hash.
    write_tree_file(board() / "variants/zb/pins_arduino.h", "#define ZB 2\n");
    const auto changed = call("get_board_passport", "zb");
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(json::write(*changed->as_object().find("invalidated_reasons")),
              R"(["installed_content_changed"])");
    // Removes the installed core while the changed package stays; the status must then name the
    // core as what blocks the board.
    fs::remove_all(temp / "sysroot/packages");
    const auto blocked = call("get_board_passport", "zb");
    ASSERT_TRUE(blocked.has_value());
    EXPECT_EQ(blocked->as_object().find("certification_status")->as_string(), "blocked_core");
    // The file is unchanged after three queries with three different states on disk, which proves
    // that evaluation does not store its result.
    EXPECT_EQ(read_file(board() / "zarn.lock"), before);

    // The first id is refused for its form, while the second is well formed and fails only when
    // its files are read.
    EXPECT_EQ(call("get_board_passport", "z.b").error(), json::Value("Invalid board id."));
    EXPECT_TRUE(call("get_board_passport", "other").error().as_string().starts_with("Cannot read "));
}

TEST_F(PassportCommands, RecordsSuccessesAndAnswersThem) {
    std::vector<std::string> events;
    context.emit_event = [&](std::string_view event, json::Value) { events.emplace_back(event); };
    EXPECT_EQ(*call("get_board_success_history"), json::Value(json::Array{}));
    const engine::fqbn::BoardTarget uno = engine::fqbn::BoardTarget::decode("arduino:avr:uno").value();
    // A core version of "unknown" gives no record, so no event may follow.
    record_board_success(context, "zb", uno, "unknown", records::BoardSuccessOperation::compile);
    EXPECT_TRUE(events.empty());
    record_board_success(context, "zb", uno, "1.8.7", records::BoardSuccessOperation::compile);
    // Repeats the same success: both saves emit an event, yet the history below holds a single
    // record.
    record_board_success(context, "zb", uno, "1.8.7", records::BoardSuccessOperation::compile);
    EXPECT_EQ(events,
              (std::vector<std::string>{"board-success-history-changed", "board-success-history-changed"}));
    const auto history = call("get_board_success_history");
    ASSERT_EQ(history->as_array().size(), 1u);
    EXPECT_EQ(history->as_array()[0].as_object().find("coreVersion")->as_string(), "1.8.7");
}

}  // namespace
}  // namespace zarn::app::boards
