/*
 * Checks the .mix import at two levels: mix_board_fqbn and find_xml_workspace called directly, and
 * import_mix_project as a whole, with its result or error message compared exactly. The project
 * texts are literals, so nothing is read from disk. Table rows are walked in a loop, with
 * SCOPED_TRACE naming the row that failed. One test runs the workspace scan beside the regular
 * expression it has to agree with, and the last one feeds the import a very long text of unclosed
 * tags.
 */
#include "app/projects/mixly/mix_import.hpp"

#include <gtest/gtest.h>

#include "base/regex/regex.hpp"

namespace zarn::app::projects {
namespace {

// Names with several keywords pin the order of the checks: "esp32 esp8266 combo" gives the ESP8266
// board because that family is tested first. An unknown name comes back trimmed but in its own
// letter case, and a blank one gives the board of a new project.
TEST(MixImport, BoardNamesMapToFqbns) {
    const struct {
        std::string_view board;
        std::string_view fqbn;
    } cases[] = {
        {"ESP32-S3 Dev Module", "esp32:esp32:esp32s3"},
        {"ESP32C3", "esp32:esp32:esp32c3"},
        {"NodeMCU ESP8266", "esp8266:esp8266:nodemcuv2"},
        {"Wemos D1 ESP8266", "esp8266:esp8266:d1_mini"},
        {"Arduino Nano", "arduino:avr:nano"},
        {"Arduino/Genuino Uno", "arduino:avr:uno"},
        {"Arduino Mega 2560", "arduino:avr:mega"},
        {"esp32 esp8266 combo", "esp8266:esp8266:nodemcuv2"},
        {"ESP32 Dev", "esp32:esp32:esp32"},
        {"  Vendor XY Board  ", "Vendor XY Board"},
        {"   ", "arduino:avr:uno"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.board);
        EXPECT_EQ(mix_board_fqbn(row.board), row.fqbn);
    }
}

// Each wanted part has a decoy: a board on the outer element, a second workspace and a second
// config. The first workspace and config must win, past the byte order mark and blank lines.
TEST(MixImport, TakesWorkspaceBoardAndOptions) {
    const std::string_view file =
        "\xEF\xBB\xBF\n\n  <project board=\"Arduino Mega\">\n"
        "<XML board='Arduino Nano' xmlns=\"https://developers.google.com/blockly/xml\"><block "
        "type=\"a\"/></XML>\n"
        "<xml><block type=\"second\"/></xml>\n"
        "<config>  {\"cpu\":\"atmega328old\"} </config><config>{}</config>\n</project>\n";
    auto project = import_mix_project(file, "Lamp");
    ASSERT_TRUE(project) << project.error().message;
    EXPECT_EQ(project->xml,
              "<XML board='Arduino Nano' xmlns=\"https://developers.google.com/blockly/xml\"><block "
              "type=\"a\"/></XML>");
    // Not the Mega of the outer element: the board is searched for inside the extracted workspace
    // only.
    EXPECT_EQ(project->board, "arduino:avr:nano");
    EXPECT_EQ(project->options, R"({"cpu":"atmega328old"})");
    EXPECT_EQ(project->name, "Lamp");
    // The import sets neither of the last two members, so they show their defaults. Comparing the
    // end alone keeps the test free of the members before them.
    EXPECT_TRUE(serialize_loaded_project(*project).ends_with(
        R"("options":"{\"cpu\":\"atmega328old\"}","board_package_id":"","build_target":null})"));
}

// Config text that does not parse falls back to "{}", while "[1, 2]" is kept, since any parsable
// JSON is accepted and not just an object.
TEST(MixImport, FallbacksAndRefusals) {
    // An empty failure marks a row that must succeed. In the DOCTYPE rows the declaration stands
    // before the workspace and is cut away with it, so the refusal comes from the reference left
    // inside, "&b;" or "&x;".
    const struct {
        std::string_view file;
        std::string_view board;
        std::string_view options;
        std::string_view failure;
    } cases[] = {
        {"<p board=\"Arduino Nano\"><xml><block type=\"a\"/></xml></p>", "arduino:avr:uno", "{}", ""},
        {"<xml></xml><config>not json</config>", "arduino:avr:uno", "{}", ""},
        {"<xml></xml><config>[1, 2]</config>", "arduino:avr:uno", "[1, 2]", ""},
        {"<xml><field>&lt;&amp;&#65;&#x42;</field></xml>", "arduino:avr:uno", "{}", ""},
        {"<project><blocks/></project>", "", "", "Invalid .mix file: missing <xml>...</xml> payload"},
        {"<xmlx></xmlx>", "", "", "Invalid .mix file: missing <xml>...</xml> payload"},
        {"<!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><xml><field>&b;</field></xml>",
         "", "", "Invalid .mix file: DTDs and entity references are not supported"},
        {"<!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><xml>&x;</xml>", "", "",
         "Invalid .mix file: DTDs and entity references are not supported"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.file);
        auto project = import_mix_project(row.file, "n");
        if (!row.failure.empty()) {
            ASSERT_FALSE(project);
            EXPECT_EQ(project.error().message, row.failure);
            continue;
        }
        ASSERT_TRUE(project) << project.error().message;
        EXPECT_EQ(project->board, row.board);
        EXPECT_EQ(project->options, row.options);
        EXPECT_EQ(project->board_package_id, "");
        EXPECT_EQ(project->build_target, std::nullopt);
    }
}

// The scan must find what the pattern it replaces finds.
TEST(MixImport, WorkspaceScanAgreesWithThePattern) {
    const auto pattern = regex::Regex::compile(R"((?is)<xml\b[\s\S]*?</xml>)").value();
    // In the fourth text only "<xml->" opens a workspace, because "_" and the letter after the
    // third "<xml" continue the word. "<xml</xml>" does match, as "<" ends the word, and nested
    // tags stop at the first closing tag.
    const std::string_view texts[] = {
        "<xml></xml>",
        "a <XmL id=1>\n<b/></xMl> <xml>second</xml>",
        "<xmlx></xml><xml y></xml>",
        "<xml_a></xml><xml\xC3\xA9></xml><xml-></xml>",
        "<xml</xml>",
        "<xml><xml></xml></xml>",
        "<xml> never closed",
        "</xml><xml",
        "",
    };
    for (const std::string_view text : texts) {
        SCOPED_TRACE(text);
        const auto expected = pattern.search(text).value();
        const auto found = find_xml_workspace(text);
        ASSERT_EQ(found.has_value(), expected.has_value());
        if (found) {
            EXPECT_EQ(*found, expected->text());
        }
    }
}

// Tens of thousands of open tags made the lazy pattern run for minutes.
TEST(MixImport, ManyUnclosedTagsAreRefusedAtOnce) {
    // 200,000 repeats of 13 characters make 2.6 million characters without one closing tag.
    std::string file;
    for (int index = 0; index < 200'000; ++index) {
        file += "<xml><config>";
    }
    const auto project = import_mix_project(file, "n");
    ASSERT_FALSE(project);
    EXPECT_EQ(project.error().message, "Invalid .mix file: missing <xml>...</xml> payload");

    // With a workspace in front the import gets as far as the config scan, which then meets the
    // same long text and finds no closing tag.
    const auto with_workspace = import_mix_project("<xml></xml>" + file, "n");
    ASSERT_TRUE(with_workspace) << with_workspace.error().message;
    EXPECT_EQ(with_workspace->options, "{}");
}

}  // namespace
}  // namespace zarn::app::projects
