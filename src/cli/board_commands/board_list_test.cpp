/*
 * Checks port matching, the board listings in both output forms, and the duration check for the
 * discovery timeout. The board tests share one set of two made-up platforms parsed from property
 * text, so they need neither a data folder nor attached hardware. Expected JSON and tables are
 * compared as whole strings, so a change in member order or column spacing makes them fail.
 */
#include "cli/board_commands/board_list.hpp"

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "cli/board_commands/discovery_timeout.hpp"

namespace zarn::cli {
namespace {

using platform::serial::SerialPort;
using platform::serial::UsbIdentity;

// The clone has the same vid and pid as the UNO, so one port matches two boards, and its empty
// "hide" property marks it hidden. Neither platform has a package entry, which exercises the
// fallbacks for missing metadata.
std::vector<PlatformBoards> installed_boards() {
    // The definitions use both ways of giving an identification: "upload_port.0.vid" for the first
    // two boards and "vid.0" for the clone.
    const auto avr = parse_board_definitions(
        "uno.name=Arduino UNO\nuno.upload_port.0.vid=0x2341\nuno.upload_port.0.pid=0x0043\n"
        "mega.name=Arduino Mega\nmega.upload_port.0.vid=0x2341\nmega.upload_port.0.pid=0x0042\n"
        "clone.name=Another UNO\nclone.vid.0=0x2341\nclone.pid.0=0x0043\nclone.hide=\n");
    const auto custom = parse_board_definitions("ch.name=CH340 Board\nch.vid.0=0x1A86\nch.pid.0=0x7523\n");
    return {PlatformBoards{{"arduino", "avr", "1.8.7", "/data/packages/arduino/hardware/avr/1.8.7"}, {}, avr},
            PlatformBoards{{"zarn", "avr", "1.0.0", "/data/packages/zarn/hardware/avr/1.0.0"}, {}, custom}};
}

TEST(BoardList, MatchesPortsAgainstEveryInstalledPlatform) {
    const auto installed = installed_boards();
    // One port matches two boards, one has no USB data, and one has lowercase hex digits where the
    // definition says 0x1A86, so matching must ignore case.
    const std::vector<SerialPort> ports{
        {"/dev/ttyACM0", UsbIdentity{"2341", "0043", "95530343834351A0B1E1"}},
        {"/dev/ttyS0", std::nullopt},
        {"/dev/ttyUSB0", UsbIdentity{"1a86", "7523", ""}},
    };

    const auto detected = detect_boards(ports, installed);

    ASSERT_EQ(detected.size(), 3u);
    ASSERT_EQ(detected[0].boards.size(), 2u);
    // The clone is hidden, yet it is matched: hiding affects the full listing, not port detection.
    EXPECT_EQ(detected[0].boards[0].fqbn, "arduino:avr:clone");  // "Another UNO" sorts first
    EXPECT_EQ(detected[0].boards[1].fqbn, "arduino:avr:uno");
    EXPECT_TRUE(detected[1].boards.empty());
    ASSERT_EQ(detected[2].boards.size(), 1u);
    EXPECT_EQ(detected[2].boards[0].fqbn, "zarn:avr:ch");
}

TEST(BoardList, JsonDocumentHasTheCliShape) {
    const auto installed = installed_boards();
    const std::vector<SerialPort> ports{{"/dev/ttyACM0", UsbIdentity{"2341", "0042", "SN1"}},
                                        {"/dev/ttyS0", std::nullopt}};

    const std::string text = json::write(board_list_document(detect_boards(ports, installed)));

    // Pins the member order: "matching_boards" comes before "port", and the properties follow the
    // sorted keys of their map. The second port shows which members disappear without USB data and
    // without a match.
    EXPECT_EQ(
        text,
        R"j({"detected_ports":[{"matching_boards":[{"name":"Arduino Mega","fqbn":"arduino:avr:mega"}],)j"
        R"j("port":{"address":"/dev/ttyACM0","label":"/dev/ttyACM0","protocol":"serial",)j"
        R"j("protocol_label":"Serial Port (USB)","properties":{"pid":"0x0042","serialNumber":"SN1",)j"
        R"j("vid":"0x2341"},"hardware_id":"SN1"}},)j"
        R"j({"port":{"address":"/dev/ttyS0","label":"/dev/ttyS0","protocol":"serial",)j"
        R"j("protocol_label":"Serial Port"}}]})j");
    EXPECT_EQ(json::write(board_list_document({})), "{}");
}

TEST(BoardList, TextTableNamesThePortOnItsFirstRowOnly) {
    const auto installed = installed_boards();
    const std::vector<SerialPort> ports{{"/dev/ttyACM0", UsbIdentity{"2341", "0043", ""}},
                                        {"/dev/ttyS0", std::nullopt}};

    // The second row leaves port and protocol blank but repeats the type. The last row ends after
    // "Unknown", so the table must not pad its empty trailing cells.
    EXPECT_EQ(board_list_text(detect_boards(ports, installed)),
              "Port         Protocol Type              Board Name  FQBN              Core\n"
              "/dev/ttyACM0 serial   Serial Port (USB) Another UNO arduino:avr:clone arduino:avr\n"
              "                      Serial Port (USB) Arduino UNO arduino:avr:uno   arduino:avr\n"
              "/dev/ttyS0   serial   Serial Port       Unknown\n");
    EXPECT_EQ(board_list_text({}), "No boards found.\n");
}

TEST(BoardList, ListAllFiltersByNameTermsAndHidesHiddenBoards) {
    const auto installed = installed_boards();

    // Three of the four boards remain because the hidden clone is skipped, and no search terms
    // means no filtering by name.
    const auto all = list_all_boards(installed, {}, HiddenBoards::skip);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "Arduino Mega");
    EXPECT_EQ(all[2].name, "CH340 Board");
    EXPECT_EQ(board_listall_text(all),
              "Board Name   FQBN\n"
              "Arduino Mega arduino:avr:mega\n"
              "Arduino UNO  arduino:avr:uno\n"
              "CH340 Board  zarn:avr:ch\n");

    // The lowercase term has to find "Another UNO" and "Arduino UNO"; showing hidden boards is
    // what brings in the clone.
    const std::vector<std::string> terms{"uno"};
    const auto unos = list_all_boards(installed, terms, HiddenBoards::show);
    ASSERT_EQ(unos.size(), 2u);
    EXPECT_EQ(unos[0].fqbn, "arduino:avr:clone");
    EXPECT_TRUE(unos[0].hidden);

    // The rows point into the installed platforms, so that list must still exist here.
    const auto document = board_listall_document(unos);
    // This refers into the document, which therefore has to stay a named variable.
    const json::Value& first = document.as_object().find("boards")->as_array()[0];
    // With no package entry, the metadata shrinks to the id, and the release name falls back to
    // that same id.
    EXPECT_EQ(
        json::write(*first.as_object().find("platform")),
        R"({"metadata":{"id":"arduino:avr"},"release":{"name":"arduino:avr","version":"1.8.7","installed":true}})");
}

TEST(BoardList, DiscoveryTimeoutsAreGoDurations) {
    for (const char* valid : {"5s", "0", "1m30s", "250ms", "1.5s", "10us", "-1s"}) {
        SCOPED_TRACE(valid);
        EXPECT_TRUE(is_duration_text(valid));
    }
    // These cover a missing number, a missing unit, a space between the two, an unknown unit and a
    // point without digits. "1.s5" reads "1." and "s" as a valid pair, then fails because "5" has
    // no unit.
    for (const char* invalid : {"", "5", "s", "5 s", "5x", "1.s5", "."}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(is_duration_text(invalid));
    }
    EXPECT_EQ(validate_discovery_timeout("soon").error().message,
              "invalid argument \"soon\" for \"--discovery-timeout\" flag: time: invalid duration \"soon\"");
}

}  // namespace
}  // namespace zarn::cli
