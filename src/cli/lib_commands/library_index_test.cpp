/*
 * Checks how index text becomes grouped, ordered libraries, which documents are refused, and the
 * exact JSON written for one release.
 */
#include "cli/lib_commands/library_index.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"

namespace zarn::cli::lib_commands {
namespace {

// Mixes usable and broken entries: the names are out of order, "Servo" and "servo" differ in case,
// one entry has no name, one has a negative size and an unknown member, and the last is a bare
// number. Three libraries remain.
constexpr std::string_view k_index = R"({"libraries": [
  {"name": "Servo", "version": "1.9.0", "author": "A", "checksum": "SHA-256:00", "size": 10},
  {"name": "Servo", "version": "1.10.0", "sentence": "Moves servos", "providesIncludes": ["Servo.h"],
   "dependencies": [{"name": "Helper", "version": ">=1.0"}, {"name": "Other"}], "architectures": ["*"]},
  {"name": "servo", "version": "2.0.0"},
  {"version": "1.0.0"},
  {"name": "Helper", "version": "1.0.0", "size": -1, "unknown": {"x": [1]}},
  7
]})";

TEST(LibraryIndex, GroupsReleasesByExactNameWithTheNewestLast) {
    const Result<LibraryIndex> index = LibraryIndex::parse(k_index);
    ASSERT_TRUE(index) << index.error().message;
    ASSERT_EQ(index->libraries().size(), 3u);
    EXPECT_EQ(index->libraries()[0].name, "Helper");
    EXPECT_EQ(index->libraries()[1].name, "Servo");
    EXPECT_EQ(index->libraries()[2].name, "servo");

    const IndexedLibrary* servo = index->find("Servo");
    ASSERT_NE(servo, nullptr);
    // 1.10.0 being the latest shows that versions are ordered by number; compared as text, 1.9.0
    // would win.
    EXPECT_EQ(servo->latest().version, "1.10.0");
    EXPECT_EQ(servo->latest().provides_includes, std::vector<std::string>{"Servo.h"});
    ASSERT_EQ(servo->latest().dependencies.size(), 2u);
    EXPECT_EQ(servo->latest().dependencies[0].version_constraint, ">=1.0");
    ASSERT_NE(servo->release("1.9.0"), nullptr);
    EXPECT_EQ(servo->release("1.9.0")->size, 10u);
    EXPECT_EQ(servo->release("3.0.0"), nullptr);
    EXPECT_EQ(index->find("SERVO"), nullptr);
    // The size of -1 in the text is not an unsigned number, so the default of 0 stays.
    EXPECT_EQ(index->find("Helper")->latest().size, 0u);
}

TEST(LibraryIndex, RefusesDocumentsWithoutALibraryList) {
    // In turn: no JSON at all, a root that is not an object, a `libraries` member of the wrong
    // kind, and broken syntax.
    for (const std::string_view text : {"", "[]", "{\"libraries\": {}}", "{\"libraries\": [}"}) {
        SCOPED_TRACE(text);
        const Result<LibraryIndex> index = LibraryIndex::parse(text);
        ASSERT_FALSE(index);
        EXPECT_TRUE(index.error().message.starts_with("Invalid library index")) << index.error().message;
    }
}

TEST(LibraryIndex, ReleaseDocumentUsesTheCliFieldNamesAndOmitsEmptyOnes) {
    LibraryRelease release;
    release.name = "Servo";
    release.version = "1.2.1";
    release.author = "Arduino";
    release.provides_includes = {"Servo.h"};
    release.dependencies = {{"Helper", ""}};
    release.url = "http://127.0.0.1/Servo-1.2.1.zip";
    release.archive_file_name = "Servo-1.2.1.zip";
    release.checksum = "SHA-256:ab";
    release.size = 12;
    // Comparing the whole text pins the order of the members too, and shows that the name and the
    // empty constraint are left out.
    EXPECT_EQ(
        json::write(release_document(release)),
        R"({"author":"Arduino","version":"1.2.1","resources":{"url":"http://127.0.0.1/Servo-1.2.1.zip",)"
        R"("archive_filename":"Servo-1.2.1.zip","checksum":"SHA-256:ab","size":12,"cache_path":"libraries"},)"
        R"("provides_includes":["Servo.h"],"dependencies":[{"name":"Helper"}]})");
}

}  // namespace
}  // namespace zarn::cli::lib_commands
