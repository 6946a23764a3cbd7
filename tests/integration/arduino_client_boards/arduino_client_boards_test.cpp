// The application's board commands and target board resolution against our arduino-cli and the packaged
// arduino:avr platform.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/boards/board_commands.hpp"
#include "app/boards/board_lookups.hpp"
#include "app/dispatch/test_context.hpp"
#include "arduino_client/boards/board_config_options.hpp"
#include "arduino_client/boards/target_board.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards {
namespace {
namespace fs = std::filesystem;
using zarn::testing::avr_fixture_root;
using zarn::testing::read_file;
using zarn::testing::write_file;

const std::string k_refusal_tail =
    ". The installed core does not advertise these key/value selections; refusing to fall back to board "
    "defaults.";

// A toolchain root whose bin holds a copy of our arduino-cli, configured to find its packages in the
// prepared AVR root.
class ArduinoClientBoards : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / "bin");
        fs::copy_file(::zarn::testing::program_path("arduino-cli"), root() / "bin/arduino-cli");
        write_file(root() / "arduino-cli.yaml", "directories:\n  data: " + avr_fixture_root().string() +
                                                    "\n  downloads: " + (root() / "cache").string() +
                                                    "\n  user: " + (root() / "sketchbook").string() + "\n");
    }

    fs::path root() const { return temp / "sysroot"; }

    // The command's result text; the test fails on a rejection.
    std::string call_text(std::string_view command, std::optional<std::string> fqbn = std::nullopt) {
        dispatch::Arguments arguments;
        if (fqbn) {
            arguments.set("fqbn", json::Value(*fqbn));
        }
        const dispatch::CommandOutcome outcome =
            command_bodies().at(command)(dispatch::BodyInput{context, "main", arguments});
        EXPECT_TRUE(outcome.has_value()) << json::write(outcome.error());
        return outcome && outcome->kind() == json::Kind::string ? outcome->as_string() : "";
    }

    json::Value call_json(std::string_view command, std::string fqbn) {
        auto document = json::parse(call_text(command, std::move(fqbn)));
        EXPECT_TRUE(document.has_value());
        return document ? std::move(*document) : json::Value();
    }
};

const json::Value& member(const json::Value& value, std::string_view key) {
    static const json::Value k_missing;
    const json::Value* found = value.kind() == json::Kind::object ? value.as_object().find(key) : nullptr;
    return found ? *found : k_missing;
}

TEST_F(ArduinoClientBoards, BoardDetailsCarryTheBoardsOptionMatrix) {
    const json::Value uno = call_json("get_board_details", "arduino:avr:uno");
    EXPECT_EQ(member(uno, "fqbn"), json::Value("arduino:avr:uno"));
    EXPECT_EQ(arduino_client::boards::parse_board_config_options(uno),
              arduino_client::boards::BoardOptionMatrix{});

    const json::Value nano = call_json("get_board_details", "arduino:avr:nano");
    const arduino_client::boards::BoardOptionMatrix expected = {
        {"cpu", {"atmega168", "atmega328", "atmega328old"}}};
    EXPECT_EQ(arduino_client::boards::parse_board_config_options(nano), expected);
}

TEST_F(ArduinoClientBoards, BoardDetailsOfAnUninstalledCoreRejectWithTheCliError) {
    dispatch::Arguments arguments;
    arguments.set("fqbn", json::Value("esp32:esp32:esp32"));
    const dispatch::CommandOutcome outcome =
        command_bodies().at("get_board_details")(dispatch::BodyInput{context, "main", arguments});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(outcome.error().as_string().find("esp32"), std::string::npos) << outcome.error().as_string();
}

TEST_F(ArduinoClientBoards, ResolutionAcceptsOfferedOptionsAndRefusesOthersExactly) {
    // Through the CLI's board details: this toolchain root holds no boards files itself.
    EXPECT_EQ(resolve_target_board(context, "arduino:avr:nano:cpu=atmega328old"),
              "arduino:avr:nano:cpu=atmega328old");
    EXPECT_EQ(resolve_target_board(context, "arduino:avr:nano:cpu=atmega2560"),
              fail("Board configuration rejected for arduino:avr:nano: cpu=atmega2560" + k_refusal_tail));
    EXPECT_EQ(resolve_target_board(context, "arduino:avr:uno:cpu=atmega328"),
              fail("Board configuration rejected for arduino:avr:uno: cpu=atmega328" + k_refusal_tail));

    // Through the installed boards files.
    arduino_client::boards::TargetBoardCaches caches;
    const arduino_client::boards::TargetBoardServices services{
        .toolchain_root = []() -> Result<fs::path> { return avr_fixture_root(); },
        .custom_board_fqbn = [](std::string_view) { return std::optional<std::string>(); },
        .prewarm_boards = arduino_client::boards::read_prewarm_boards,
        .board_details_json = [](std::string_view) -> Result<std::string> { return fail("not expected"); },
    };
    EXPECT_EQ(
        arduino_client::boards::resolve_target_board(services, caches, "arduino:avr:nano:cpu=atmega328old"),
        "arduino:avr:nano:cpu=atmega328old");
    EXPECT_EQ(
        arduino_client::boards::resolve_target_board(services, caches, "arduino:avr:nano:cpu=atmega2560"),
        fail("Board configuration rejected for arduino:avr:nano: cpu=atmega2560" + k_refusal_tail));
}

TEST_F(ArduinoClientBoards, UnoPinAliasesComeFromTheInstalledVariantHeader) {
    const json::Value catalog = call_json("get_installed_core_pin_aliases", "arduino:avr:uno");
    std::map<std::string, std::string> numbers;
    for (const json::Value& pin : member(catalog, "pins").as_array()) {
        for (const json::Value& alias : member(pin, "aliases").as_array()) {
            numbers[alias.as_string()] = member(pin, "value").as_string();
        }
    }
    EXPECT_EQ(numbers["LED_BUILTIN"], "13");
    EXPECT_EQ(numbers["A0"], "14");
    EXPECT_EQ(numbers["SDA"], "18");

    const json::Value& source = member(catalog, "source");
    EXPECT_EQ(member(source, "package"), json::Value("arduino"));
    EXPECT_EQ(member(source, "architecture"), json::Value("avr"));
    EXPECT_EQ(member(source, "variant"), json::Value("standard"));
    EXPECT_EQ(member(source, "core_version"), json::Value("1.8.7"));
    const fs::path header =
        avr_fixture_root() / "packages/arduino/hardware/avr/1.8.7/variants/standard/pins_arduino.h";
    EXPECT_EQ(member(source, "sha256"), json::Value(hash::sha256_hex(read_file(header))));
}

TEST_F(ArduinoClientBoards, BoardListReturnsTheCliJsonText) {
    const std::string listed = call_text("arduino_board_list");
    auto document = json::parse(listed);
    EXPECT_TRUE(document.has_value()) << listed;
    EXPECT_TRUE(listed.ends_with("\n"));
}

}  // namespace
}  // namespace zarn::app::boards
