/*
 * Exercises load_project on real files: it fills a temporary folder with projects of each kind,
 * loads them by name and compares the outcome with the expected text. A loaded project and a
 * refusal are both reduced to one string, so a single table covers success and failure. The names
 * starting with "gone" are deliberately not written, which reaches the answers for missing files.
 */
#include "app/projects/loading/project_load.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::write_file;
using testing::write_tree_file;

// The prefix keeps a refusal from being mistaken for serialized project text, which starts with a
// brace.
std::string loaded(const fs::path& path) {
    auto project = load_project(path);
    return project ? serialize_loaded_project(*project) : "refused: " + project.error().message;
}

TEST(ProjectLoading, EachKindOfProjectLoadsOrIsRefusedAsItShouldBe) {
    testing::TempDir temp;
    const fs::path t = temp.path();
    write_file(t / "Demo.ZARN",
               R"({"name":"Robot","board":"arduino:avr:uno","xml":"w","options":"{\"a\":\"b\"}"})");
    // Two byte order marks in a row: both have to go before parsing. The missing options come back
    // as "{}".
    write_file(t / "Bare.zarn",
               "\xEF\xBB\xBF\xEF\xBB\xBF{\"name\":\"Bare\",\"board\":\"x:y:z\",\"xml\":\"\"}");
    // Name and board are complete and could be salvaged, but the quoted "build_target" makes the
    // loader refuse.
    write_file(t / "Cut.zarn", R"({"name":"Cut","board":"arduino:avr:uno","build_target":{"schemaVersion")");
    // The bare element after the last comma is what breaks the JSON. The space after its closing
    // tag is trimmed from the expected workspace.
    write_file(t / "Salvage.zarn",
               "{\"tags\":[\"name\"],\"name\":\"Later\",\"board\":\"  \",\"xml\":\"\","
               "\"board_package_id\":\" \", <XML id=\"1\">\n<block/></xml> ");
    write_file(t / "Lamp.zarn", R"({"tags": ["name"], "name": "Lamp", ...)");
    // This is valid JSON, so it goes to the document check and is refused for its empty name.
    // Salvage would have used the file's stem instead.
    write_file(t / "Invalid.zarn", R"({"name":"","board":"b","xml":""})");
    write_file(t / "bad.mix", "<project></project>");
    // There is no project.json here, so the name stays "Unknown" and leads to this file.
    write_tree_file(t / "legacy" / "Unknown.xml", "<xml>u</xml>");
    // Valid JSON without an object at its root: a folder project falls back to defaults.
    write_tree_file(t / "array" / "project.json", "[1]");
    write_tree_file(t / "meta" / "project.json", R"({"name":"M","board":"b","board_package_id":"p"})");
    write_tree_file(t / "meta" / "workspace.xml", "ws");
    // Folder metadata is not salvaged, so a broken project.json refuses the whole folder.
    write_tree_file(t / "damaged" / "project.json", "{");
    const struct {
        std::string name;
        std::string answer;
    } rows[] = {
        {"Demo.ZARN",
         R"({"xml":"w","board":"arduino:avr:uno","name":"Robot","options":"{\"a\":\"b\"}","board_package_id":"","build_target":null})"},
        {"Bare.zarn",
         R"({"xml":"","board":"x:y:z","name":"Bare","options":"{}","board_package_id":"","build_target":null})"},
        {"Cut.zarn",
         "refused: Project configuration cannot be recovered from malformed JSON; original file preserved"},
        // Salvage: the first quoted "name" is no member, so the next one is, a blank board falls back, the
        // board package is taken as it is, and the workspace comes from the first XML element.
        {"Salvage.zarn",
         R"({"xml":"<XML id=\"1\">\n<block/></xml>","board":"Arduino Uno","name":"Later","options":"{}","board_package_id":" ","build_target":null})"},
        {"Lamp.zarn",
         R"({"xml":"","board":"Arduino Uno","name":"Lamp","options":"{}","board_package_id":"","build_target":null})"},
        {"Invalid.zarn", "refused: Zarn project field 'name' must not be empty"},
        {"bad.mix", "refused: Invalid .mix file: missing <xml>...</xml> payload"},
        {"gone.txt", "refused: Unsupported file type. Use .dovrel, .zarn, or .mix"},
        {"gone.zarn", "refused: Failed to read file: No such file or directory"},
        {"legacy",
         R"({"xml":"<xml>u</xml>","board":"Arduino Uno","name":"Unknown","options":"{}","board_package_id":"","build_target":null})"},
        {"array",
         R"({"xml":"","board":"Arduino Uno","name":"Unknown","options":"{}","board_package_id":"","build_target":null})"},
        {"meta",
         R"({"xml":"ws","board":"b","name":"M","options":"{}","board_package_id":"p","build_target":null})"},
        {"damaged", "refused: Project metadata is damaged; original file preserved: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only as many characters as the answer has are compared, which lets the "damaged" row
        // stop before the JSON parser's own wording. A result shorter than the answer still fails.
        EXPECT_EQ(loaded(t / row.name).substr(0, row.answer.size()), row.answer);
    }
}

}  // namespace
}  // namespace zarn::app::projects
