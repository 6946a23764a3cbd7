/*
 * Tests how a catalogue is built from small index texts and searched, first in memory and then
 * through a temporary data folder with an index file and a CLI configuration. The helpers write
 * index JSON and read back the names of an answer in order, so ranking is checked along with
 * content. The tests that go through the file first reset the process caches, because a parsed
 * index stays in the process's file memo after a test ends.
 */
#include "app/libraries/library_catalog.hpp"

#include <gtest/gtest.h>

#include "app/projects/history/kept_stores.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::libraries {
namespace {

namespace fs = std::filesystem;
using zarn::testing::rewrite_keeping_times;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// The texts go into the JSON unescaped, so they must hold no quote or backslash. The author is
// fixed, and the exact answer expected for "servo" relies on it.
std::string release(std::string_view name, std::string_view version, std::string_view sentence = "") {
    return std::string(R"({"name":")") + std::string(name) + R"(","version":")" + std::string(version) +
           R"(","sentence":")" + std::string(sentence) + R"(","author":"A"})";
}

// The comma goes before each release but the first, so an empty list still gives valid JSON.
std::string index_of(std::initializer_list<std::string> releases) {
    std::string text = R"({"libraries":[)";
    bool first = true;
    for (const std::string& one : releases) {
        text += (first ? "" : ",") + one;
        first = false;
    }
    return text + "]}";
}

// Needs an answer whose "libraries" is an array of objects with a "name", as the lookups are
// dereferenced unchecked.
std::vector<std::string> names(const std::string& answer) {
    std::vector<std::string> found;
    const json::Value document = json::parse(answer).value();
    for (const json::Value& item : document.as_object().find("libraries")->as_array()) {
        found.push_back(item.as_object().find("name")->as_string());
    }
    return found;
}

TEST(LibraryCatalog, RanksByMatchLevelThenNameLength) {
    // For "motor", MotorX (6 letters) precedes Motor Shield (12), while PCA9685 comes last despite
    // its 7 letters, as only its sentence matches: the match level counts before the length.
    const auto catalog = build_library_catalog(
        index_of({release("Motor Shield", "1.0.0"), release("MotorX", "1.0.0"),
                  release("Sensor Kit Library", "1.0.0"), release("PCA9685", "1.0.0", "motor"),
                  release("Caf\xC3\xA9", "1.0.0"), release("Brew", "1.0.0", "cafe machine")}));
    ASSERT_TRUE(catalog);
    // "kit sensor" finds the name with its words in the other order, and both spellings of "cafe"
    // find the accented and the plain text.
    const struct {
        std::string query;
        std::vector<std::string> expected;
    } cases[] = {
        {"motor", {"MotorX", "Motor Shield", "PCA9685"}}, {"kit sensor", {"Sensor Kit Library"}},
        {"SENSOR KIT LIBRARY", {"Sensor Kit Library"}},   {"cafe", {"Brew", "Caf\xC3\xA9"}},
        {"CAF\xC3\x89", {"Brew", "Caf\xC3\xA9"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.query);
        const auto answer = search_catalog(*catalog, row.query, 200);
        ASSERT_TRUE(answer);
        EXPECT_EQ(names(*answer), row.expected);
    }
    // A query of plus signs alone holds no word, which gives no answer at all instead of an empty
    // one.
    EXPECT_FALSE(search_catalog(*catalog, "+++", 200));
    // The limit shortens the list, not the count: 3 libraries match and none is listed.
    EXPECT_EQ(*search_catalog(*catalog, "motor", 0), R"({"libraries":[],"total":3})");
}

TEST(LibraryCatalog, KeepsTheNewestReleaseAndEveryVersionAndSkipsABadOne) {
    // The two 1.0.0 releases count as one version and the first one's sentence is kept. 1.0.0-beta
    // sorts below 1.0.0 as a pre-release, and "1.2" is dropped for having two numbers.
    const auto catalog = build_library_catalog(
        index_of({release("Servo", "1.0.0", "first"), release("Servo", "1.0.0-beta", "beta"),
                  release("Servo", "1.0.0", "second"), release("Servo", "1.2", "not semver")}));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(*search_catalog(*catalog, "servo", 200),
              R"({"libraries":[{"available_versions":["1.0.0-beta","1.0.0"],"latest":{"author":"A",)"
              R"("paragraph":"","sentence":"first","version":"1.0.0"},"name":"Servo"}],"total":1})");
    // A release with nothing but a name makes the whole index unreadable, whereas a bad version
    // costs just that release.
    EXPECT_FALSE(build_library_catalog(R"({"libraries":[{"name":"x"}]})"));
}

// A data folder with an index and the CLI configuration naming it.
struct DataFolder {
    // Declared first, since the two paths below are initialised from it.
    TempDir temp;
    fs::path index = temp.path() / "data" / "library_index.json";
    fs::path config = temp.path() / "arduino-cli.yaml";

    explicit DataFolder(const std::string& index_text) {
        write_tree_file(index, index_text);
        write_tree_file(config, "directories:\n  data: !!str " + index.parent_path().string() + "\n");
    }
};

TEST(LibraryCatalog, SearchFollowsTheIndexFileAndDeclinesCliSyntax) {
    projects::history::reset_process_caches();
    const DataFolder data(index_of({release("Servo", "1.0.0")}));
    const fs::path& config = data.config;
    EXPECT_EQ(names(*search_library_catalog(config, std::nullopt, "servo", 200)), std::vector<std::string>{"Servo"});
    // Each of these is blank or holds CLI query syntax, so the catalogue declines and the caller
    // asks the CLI.
    for (const std::string_view query : {"  ", "-servo", "name:Servo", "a\"b", "a=b", "a\\b"}) {
        SCOPED_TRACE(query);
        EXPECT_FALSE(search_library_catalog(config, std::nullopt, query, 200));
    }
    EXPECT_TRUE(search_library_catalog(config, std::nullopt, " -servo", 200));
    // The variable goes before the configuration: its relative folder is declined although the
    // configuration names a good one.
    EXPECT_FALSE(search_library_catalog(config, std::string("relative/data"), "servo", 200));

    write_tree_file(data.index, index_of({release("Servo", "1.0.0"), release("Servo Easing", "2.0.0")}));
    EXPECT_EQ(names(*search_library_catalog(config, std::nullopt, "servo", 200)),
              (std::vector<std::string>{"Servo", "Servo Easing"}));
    // A broken index must not be answered from the catalogue parsed before it.
    write_tree_file(data.index, "{");
    EXPECT_FALSE(search_library_catalog(config, std::nullopt, "servo", 200));

    // The copy is a valid index, so the refusal comes from the link and not from the content.
    const fs::path copy = data.index.string() + ".copy";
    write_tree_file(copy, index_of({release("Servo", "1.0.0")}));
    fs::remove(data.index);
    fs::create_symlink(copy, data.index);
    EXPECT_FALSE(search_library_catalog(config, std::nullopt, "servo", 200));
}

// The index rewritten in place with the same size and its write time put back (an update that changed one
// letter): the next search answers from the new index.
TEST(LibraryCatalog, AnIndexRewrittenWithItsSizeAndTimeKeptAnswersItsNewContent) {
    projects::history::reset_process_caches();
    const DataFolder data(index_of({release("Servo", "1.0.0")}));
    EXPECT_EQ(names(*search_library_catalog(data.config, std::nullopt, "serv", 200)),
              std::vector<std::string>{"Servo"});
    // Both names have five letters and match "serv", so the name in the answer tells which index
    // was read.
    rewrite_keeping_times(data.index, index_of({release("Servx", "1.0.0")}));
    EXPECT_EQ(names(*search_library_catalog(data.config, std::nullopt, "serv", 200)),
              std::vector<std::string>{"Servx"});
}

}  // namespace
}  // namespace zarn::app::libraries
