/*
 * Feeds read_project_inventory one good file and one example of each of several failures,
 * comparing whole messages so that the label, path and wording are all fixed.
 */
#include "app/projects/inventory/project_inventory.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

TEST(ProjectInventory, ReadsExistingDocumentsWithLabelledMessages) {
    testing::TempDir dir;
    const auto file = [&](std::string_view name) { return (dir / name).string(); };
    // Covers two tolerances at once: an extension in upper case and a UTF-8 byte order mark before
    // the JSON.
    testing::write_file(dir / "ok.ZARN", "\xEF\xBB\xBF{\"name\":\"a\",\"board\":\"b\",\"xml\":\"\"}");
    testing::write_file(dir / "notes.txt", "{}");
    testing::write_file(dir / "bad.zarn", "{");
    testing::write_file(dir / "empty.dovrel", "{}");
    // A directory with a valid extension, to show that the name alone is not enough.
    std::filesystem::create_directory(dir / "folder.zarn");
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"ok.ZARN", ""},
        {"missing.zarn",
         "Source project is not an existing single-file .zarn/.dovrel document: " + file("missing.zarn")},
        {"folder.zarn",
         "Source project is not an existing single-file .zarn/.dovrel document: " + file("folder.zarn")},
        {"notes.txt", "Source project must use .zarn or .dovrel: " + file("notes.txt")},
        {"bad.zarn", "Source project '" + file("bad.zarn") +
                         "' is invalid JSON: EOF while parsing an object at line 1 column 1"},
        {"empty.dovrel", "Source project '" + file("empty.dovrel") +
                             "' is invalid: Zarn project is missing required field 'name'"},
    };
    // A successful read is turned into an empty string, so the good row fits the same table with
    // an empty message.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto document = read_project_inventory(dir / row.name, "Source");
        EXPECT_EQ(document ? std::string() : document.error().message, row.message);
    }
    // The file has no "format" field, so finding one shows that the returned value is the checked
    // document and not just the parsed text.
    auto document = read_project_inventory(dir / "ok.ZARN", "Source");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->as_object().find("format")->as_string(), "zarn-project");
}

}  // namespace
}  // namespace zarn::app::projects
