// Board queries of our arduino-cli against the packaged arduino:avr platform.

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Runs the arduino-cli program and checks what its board details, listall and list commands print,
// on which stream and with which exit code. GoogleTest builds a new fixture for each test, and
// SetUp writes the config file there before the test body starts a run. The details tests parse
// standard output into a JSON value and read it through small lookup helpers that turn a missing
// key or a wrong type into a failed comparison. Refusals are compared as complete standard error
// text, so a change of wording fails here too.
class CliBoard : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder is the shared AVR fixture, while the user folder lies inside this test's
        // temporary folder, so libraries or sketches in a developer's own user folder don't
        // influence the results.
        write_file(m_config, "directories:\n  data: " + avr_fixture_root().string() +
                                 "\n  user: " + (m_temp / "user").string() + "\n");
    }

    // The vector is taken by value, so putting the global flag in front leaves the caller's list
    // as it was. For {"board", "list"} the program receives --config-file, the path, board, list.
    FinishedRun cli(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--config-file", m_config.string()});
        return run_to_end(::zarn::testing::program_path("arduino-cli"), arguments, {});
    }

    // Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed
    // run or parse the test therefore continues, with a default value if nothing could be parsed.
    json::Value details(const std::string& fqbn) const {
        const FinishedRun run = cli({"board", "details", "-b", fqbn, "--format", "json"});
        EXPECT_EQ(run.exit_code, 0) << run.standard_error;
        auto document = json::parse(run.standard_output);
        EXPECT_TRUE(document) << run.standard_output;
        return document ? *document : json::Value();
    }

    // Must stay declared before m_config, whose initializer reads it; members are initialized in
    // declaration order.
    TempDir m_temp;
    fs::path m_config = m_temp / "arduino-cli.yaml";
};

// Returns a reference into the value passed in, or to one static default value if that isn't an
// object or lacks the key. Lookups can thus be nested without checks between them, but the
// document must outlive the result.
const json::Value& at(const json::Value& value, std::string_view key) {
    static const json::Value k_missing;
    const json::Value* found = value.kind() == json::Kind::object ? value.as_object().find(key) : nullptr;
    return found != nullptr ? *found : k_missing;
}

// A value that isn't a string comes back as its JSON in angle brackets: the number 5 gives <5>. It
// then differs from the plain text a test expects, and the failure message shows what was there.
std::string text(const json::Value& value) {
    return value.kind() == json::Kind::string ? value.as_string() : "<" + json::write(value) + ">";
}

// Compares complete "key=value" strings, so a longer value that merely begins with the expected
// one doesn't match. A missing or non-array property list gives false.
bool has_build_property(const json::Value& details, const std::string& line) {
    const json::Value& properties = at(details, "build_properties");
    return properties.kind() == json::Kind::array &&
           std::ranges::find(properties.as_array(), json::Value(line)) != properties.as_array().end();
}

// The option's values as "value:label", the selected one marked with "*".
std::vector<std::string> option_values(const json::Value& details, std::string_view option) {
    std::vector<std::string> values;
    for (const json::Value& entry : at(details, "config_options").as_array()) {
        if (text(at(entry, "option")) != option) {
            continue;
        }
        for (const json::Value& value : at(entry, "values").as_array()) {
            // Only a JSON true counts as selected; an absent key or false leaves the entry without
            // its star. A selected value atmega328 labelled ATmega328P becomes
            // "atmega328:ATmega328P*".
            const bool selected = at(value, "selected") == json::Value(true);
            values.push_back(text(at(value, "value")) + ":" + text(at(value, "value_label")) +
                             (selected ? "*" : ""));
        }
    }
    return values;
}

TEST_F(CliBoard, DetailsOfUnoNameThePlatformAndItsResolvedProperties) {
    const json::Value uno = details("arduino:avr:uno");

    EXPECT_EQ(text(at(uno, "fqbn")), "arduino:avr:uno");
    EXPECT_EQ(text(at(uno, "name")), "Arduino UNO");
    EXPECT_EQ(text(at(uno, "version")), "1.8.7");
    EXPECT_EQ(text(at(at(uno, "package"), "name")), "arduino");
    EXPECT_EQ(text(at(at(uno, "platform"), "architecture")), "avr");
    EXPECT_EQ(text(at(at(uno, "platform"), "name")), "Arduino AVR Boards");
    EXPECT_TRUE(at(uno, "config_options").is_null());  // the UNO has no menus

    // The version folder must agree with the version expected above, so replacing the packaged
    // platform means changing both.
    const fs::path platform = avr_fixture_root() / "packages/arduino/hardware/avr/1.8.7";
    EXPECT_TRUE(has_build_property(uno, "build.mcu=atmega328p"));
    EXPECT_TRUE(has_build_property(uno, "build.variant=standard"));
    EXPECT_TRUE(has_build_property(uno, "runtime.platform.path=" + platform.string()));
    // Ties the reported variant to the disk: build.variant=standard has to correspond to a real
    // folder of that name in the platform.
    EXPECT_TRUE(fs::is_regular_file(platform / "variants/standard/pins_arduino.h"));

    const json::Value& ids = at(uno, "identification_properties");
    ASSERT_EQ(ids.kind(), json::Kind::array);
    // Compares the serialized text, so key order and the writer's spacing count, as does being the
    // first entry.
    EXPECT_EQ(json::write(ids.as_array().front()), R"({"properties":{"vid":"0x2341","pid":"0x0043"}})");
    const json::Value& programmers = at(uno, "programmers");
    ASSERT_EQ(programmers.kind(), json::Kind::array);
    EXPECT_TRUE(std::ranges::any_of(
        programmers.as_array(), [](const json::Value& entry) { return text(at(entry, "id")) == "avrisp"; }));
}

// Asks for the same board with and without a menu choice. The order of the values stays the same
// and only the star moves, while upload.speed goes from 115200 to 57600, which shows that the
// choice reaches the resolved properties.
TEST_F(CliBoard, DetailsOfNanoListTheProcessorMenuWithTheChosenValue) {
    const json::Value nano = details("arduino:avr:nano");
    ASSERT_EQ(at(nano, "config_options").kind(), json::Kind::array);
    EXPECT_EQ(text(at(at(nano, "config_options").as_array().front(), "option_label")), "Processor");
    EXPECT_EQ(option_values(nano, "cpu"),
              (std::vector<std::string>{"atmega328:ATmega328P*", "atmega328old:ATmega328P (Old Bootloader)",
                                        "atmega168:ATmega168"}));
    EXPECT_TRUE(has_build_property(nano, "upload.speed=115200"));

    const json::Value old = details("arduino:avr:nano:cpu=atmega328old");
    EXPECT_EQ(option_values(old, "cpu"),
              (std::vector<std::string>{"atmega328:ATmega328P", "atmega328old:ATmega328P (Old Bootloader)*",
                                        "atmega168:ATmega168"}));
    EXPECT_TRUE(has_build_property(old, "upload.speed=57600"));
}

TEST_F(CliBoard, DetailsRefusalsGoToStandardErrorWithExitCodeOne) {
    // The rows fail at different stages: platform not installed, board unknown, option value
    // invalid, too few fields, forbidden character, and no -b flag at all. The last has a
    // different prefix, without "getting board details".
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"-b", "arduino:samd:zero"},
         "Error getting board details: Unknown FQBN: platform arduino:samd is not installed\n"},
        {{"-b", "arduino:avr:nope"},
         "Error getting board details: Unknown FQBN: board arduino:avr:nope not found\n"},
        {{"-b", "arduino:avr:nano:cpu=atmega8"},
         "Error getting board details: Unknown FQBN: getting build properties for board arduino:avr:nano: "
         "invalid value 'atmega8' for option 'cpu'\n"},
        {{"-b", "arduino:avr"}, "Error getting board details: Invalid FQBN: not an FQBN: arduino:avr\n"},
        {{"-b", "../..:avr:uno"},
         "Error getting board details: Invalid FQBN: fqbn's field ../.. contains an invalid character\n"},
        {{}, "Error: required flag(s) \"fqbn\" not set\n"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.error);
        std::vector<std::string> arguments{"board", "details", "--format", "json"};
        arguments.insert(arguments.end(), item.arguments.begin(), item.arguments.end());
        const FinishedRun run = cli(arguments);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.standard_error, item.error);
        // Even with JSON output requested, a refusal leaves standard output empty.
        EXPECT_EQ(run.standard_output, "");
    }
}

TEST_F(CliBoard, ListAllPrintsOneFqbnPerBoardInTheLastColumn) {
    const FinishedRun run = cli({"board", "listall", "--no-color"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;

    // Read it the way the application does: the last blank-separated word of each line.
    std::set<std::string> fqbns;
    std::istringstream lines(run.standard_output);
    for (std::string line; std::getline(lines, line);) {
        // With no space in the line, find_last_of gives npos, and adding 1 wraps to 0, so the
        // whole line is taken. A line ending in "UNO arduino:avr:uno" yields "arduino:avr:uno".
        const std::string last = line.substr(line.find_last_of(' ') + 1);
        // Two colons mean three fields, which drops words such as column titles that have none.
        if (std::ranges::count(last, ':') == 2) {
            fqbns.insert(last);
        }
    }
    // Checks for presence only, so further boards in the platform don't break the test.
    for (const char* fqbn :
         {"arduino:avr:uno", "arduino:avr:nano", "arduino:avr:mega", "arduino:avr:leonardo"}) {
        EXPECT_TRUE(fqbns.contains(fqbn)) << fqbn << "\n" << run.standard_output;
    }
    EXPECT_TRUE(run.standard_output.starts_with("Board Name"));

    const FinishedRun json_run = cli({"board", "listall", "--format", "json", "nano"});
    ASSERT_EQ(json_run.exit_code, 0);
    const auto document = json::parse(json_run.standard_output);
    ASSERT_TRUE(document);
    const json::Value& boards = at(*document, "boards");
    ASSERT_EQ(boards.kind(), json::Kind::array);
    // Fatal, because the lines below index the first element. The search word "nano" must narrow
    // the list to exactly one board.
    ASSERT_EQ(boards.as_array().size(), 1u);
    EXPECT_EQ(text(at(boards.as_array()[0], "fqbn")), "arduino:avr:nano");
    EXPECT_EQ(text(at(at(at(boards.as_array()[0], "platform"), "release"), "name")), "Arduino AVR Boards");
}

TEST_F(CliBoard, ListPrintsAJsonDocumentOfTheDetectedPorts) {
    const FinishedRun run = cli({"board", "list", "--format", "json", "--discovery-timeout", "1s"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    const auto document = json::parse(run.standard_output);
    ASSERT_TRUE(document) << run.standard_output;
    ASSERT_EQ(document->kind(), json::Kind::object);
    const json::Value& ports = at(*document, "detected_ports");
    // The ports depend on the machine running the test, so a null or absent list passes, and so
    // does an empty one; only entries that do exist are checked.
    if (!ports.is_null()) {
        for (const json::Value& entry : ports.as_array()) {
            EXPECT_EQ(text(at(at(entry, "port"), "protocol")), "serial");
        }
    }

    // A duration that can't be parsed is refused with exit code 1, and the message quotes the word
    // twice: as the flag's argument and as the parser's reason.
    const FinishedRun bad = cli({"board", "list", "--discovery-timeout", "soon"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.standard_error,
              "Error: invalid argument \"soon\" for \"--discovery-timeout\" flag: time: invalid duration "
              "\"soon\"\n");
}

}  // namespace
}  // namespace zarn::testing
