/*
 * Checks parsing, port matching and option selection against one shared boards text, without
 * touching the file system. Each test parses the text anew and picks boards by position, so the
 * order uno, nano, legacy, secret is part of what the tests depend on. Finding platforms on disk
 * is not exercised here.
 */
#include "cli/board_commands/board_catalog.hpp"

#include <gtest/gtest.h>

namespace zarn::cli {
namespace {

// uno carries both the old vid/pid keys and upload_port sets, legacy only the old ones, and nano
// no identification; nameless has no name and secret an empty hide. Inserting a named board
// anywhere but at the end shifts the indices used below.
constexpr std::string_view k_boards = R"(
menu.cpu=Processor
menu.clock=Clock

uno.name=Arduino UNO
uno.vid.0=0x2341
uno.pid.0=0x0043
uno.upload_port.0.vid=0x2341
uno.upload_port.0.pid=0x0043
uno.upload_port.1.vid=0x2A03
uno.upload_port.1.pid=0x0043
uno.upload_port.2.board=uno
uno.build.mcu=atmega328p

nano.name=Arduino Nano
nano.menu.cpu.atmega328=ATmega328P
nano.menu.cpu.atmega328.upload.speed=115200
nano.menu.cpu.atmega328old=ATmega328P (Old Bootloader)
nano.menu.cpu.atmega328old.upload.speed=57600
nano.menu.cpu.atmega168=ATmega168
nano.menu.extra.on=Unlabelled menu
nano.programmer.default=avrisp

legacy.name=Legacy Board
legacy.vid.0=0x1B4F
legacy.pid.0=0x9206
legacy.vid.1=0x1B4F
legacy.pid.1=0x9205

nameless.build.mcu=atmega8
secret.name=Hidden Board
secret.hide=
)";

TEST(BoardCatalog, ParsesBoardsInDeclarationOrderWithMenusAndLabels) {
    const auto boards = parse_board_definitions(k_boards);

    // Six groups, less menu and nameless, leave four boards.
    ASSERT_EQ(boards.size(), 4u);
    EXPECT_EQ(boards[0].id, "uno");
    EXPECT_EQ(boards[1].id, "nano");
    EXPECT_EQ(boards[2].id, "legacy");
    EXPECT_EQ(boards[3].id, "secret");
    EXPECT_TRUE(boards[3].hidden);
    EXPECT_FALSE(boards[0].hidden);

    const BoardDefinition& nano = boards[1];
    EXPECT_EQ(nano.default_programmer, "avrisp");
    ASSERT_EQ(nano.options.size(), 2u);
    EXPECT_EQ(nano.options[0].option, "cpu");
    EXPECT_EQ(nano.options[0].label, "Processor");
    // Three, not five: the two upload.speed lines are properties of values and not values
    // themselves.
    ASSERT_EQ(nano.options[0].values.size(), 3u);
    EXPECT_EQ(nano.options[0].values[1].value, "atmega328old");
    EXPECT_EQ(nano.options[0].values[1].label, "ATmega328P (Old Bootloader)");
    EXPECT_EQ(nano.options[1].label, "extra");  // no global label: the menu id
}

TEST(BoardCatalog, IdentificationPrefersUploadPortSetsOverLegacyIds) {
    const auto boards = parse_board_definitions(k_boards);

    const auto& uno = boards[0].identification;
    // These are the upload_port indices 0, 1 and 2; the vid.0 and pid.0 pair adds no fourth set.
    ASSERT_EQ(uno.size(), 3u);
    EXPECT_EQ(uno[1], (OrderedProperties{{"vid", "0x2A03"}, {"pid", "0x0043"}}));
    EXPECT_EQ(uno[2], (OrderedProperties{{"board", "uno"}}));
    const auto& legacy = boards[2].identification;
    ASSERT_EQ(legacy.size(), 2u);
    EXPECT_EQ(legacy[1], (OrderedProperties{{"vid", "0x1B4F"}, {"pid", "0x9205"}}));
}

TEST(BoardCatalog, LocalBoardsFileOverridesInPlace) {
    // The added lines play the part of an appended local file. The new name must not move uno from
    // first place, and its new cpu menu must still find the label declared at the top.
    const std::string text = std::string(k_boards) + "\nuno.name=My UNO\nuno.menu.cpu.fast=Fast\n";
    const auto boards = parse_board_definitions(text);

    ASSERT_EQ(boards[0].id, "uno");
    EXPECT_EQ(boards[0].name, "My UNO");
    ASSERT_EQ(boards[0].options.size(), 1u);
    EXPECT_EQ(boards[0].options[0].label, "Processor");
}

TEST(BoardCatalog, MatchesPortsByEveryPropertyOfOneSetIgnoringHexCase) {
    const auto boards = parse_board_definitions(k_boards);
    struct Case {
        const char* name;
        std::map<std::string, std::string> port;
        bool uno;
    };
    // The clone row matches set 1 despite the case of 0x2A03. With the vid only, set 0 fails for
    // want of a pid, and set 2 needs a board property that none of the rows has.
    const std::vector<Case> cases{
        {"exact", {{"vid", "0x2341"}, {"pid", "0x0043"}, {"serialNumber", "X"}}, true},
        {"lower-case clone", {{"vid", "0x2a03"}, {"pid", "0x0043"}}, true},
        {"pid differs", {{"vid", "0x2341"}, {"pid", "0x0044"}}, false},
        {"vid only", {{"vid", "0x2341"}}, false},
        {"no properties", {}, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(board_identifies_port(boards[0], item.port), item.uno);
        EXPECT_FALSE(board_identifies_port(boards[1], item.port));  // no identification at all
    }
    EXPECT_TRUE(board_identifies_port(boards[2], {{"vid", "0x1b4f"}, {"pid", "0x9206"}}));
}

TEST(BoardCatalog, SelectsFqbnOptionsAndDefaultsTheRest) {
    // Held by value because the vector is a temporary that is gone after this statement.
    const auto nano = parse_board_definitions(k_boards)[1];

    const auto defaults = select_board_options(nano, {});
    ASSERT_TRUE(defaults);
    // atmega328 is the default because it is declared first, although atmega168 sorts before it.
    EXPECT_EQ(*defaults, (std::map<std::string, std::string>{{"cpu", "atmega328"}, {"extra", "on"}}));
    const auto chosen = select_board_options(nano, {{"cpu", "atmega168"}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->at("cpu"), "atmega168");

    EXPECT_EQ(select_board_options(nano, {{"speed", "1"}}).error().message, "invalid option 'speed'");
    EXPECT_EQ(select_board_options(nano, {{"cpu", "atmega8"}}).error().message,
              "invalid value 'atmega8' for option 'cpu'");
}

}  // namespace
}  // namespace zarn::cli
