/*
 * Checks the way from an includes cache to the printed tables. The cache's JSON is first written
 * and parsed back, then libraries are discovered from files in a temporary folder, and last the
 * exact text of the tables is compared. The discovery test writes its cache with
 * includes_cache_json, so it leans on the round trip that the first test covers.
 */
#include "engine/build_services/build_libraries.hpp"

#include <gtest/gtest.h>

#include "engine/build_services/includes_cache.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;

// The entries show three shapes: a folder without source or include, an include found for a
// source, and a source with nothing else. JSON of the wrong shape and JSON cut short both give an
// empty list, not an error.
TEST(IncludesCache, RoundTripsAndAnUnreadableDocumentHasNoEntries) {
    const std::vector<IncludeCacheEntry> entries{
        {"", "", "/core"}, {"/b/s.ino.cpp", "Wire.h", "/lib/Wire/src"}, {"/b/s.ino.cpp", "", ""}};
    EXPECT_EQ(parse_includes_cache(includes_cache_json(entries)), entries);
    EXPECT_TRUE(parse_includes_cache("[1]").empty());
    EXPECT_TRUE(parse_includes_cache("{").empty());
}

// A library folder with "src" and properties, a flat one without, each found once whatever the number
// of sources that reached it.
TEST(BuildLibraries, EachDiscoveredFolderOnceWithItsDeclaredNameAndVersion) {
    testing::TempDir temp;
    const fs::path beacon = temp / "libraries" / "Beacon";
    const fs::path flat = temp / "libraries" / "Flat";
    testing::write_tree_file(beacon / "library.properties", "name=Beacon Lib\nversion=2.1.0\n");
    testing::write_tree_file(beacon / "src" / "Beacon.h", "");
    testing::write_tree_file(flat / "Flat.h", "");
    // Five entries come down to two libraries: the first and last name no include, and the second
    // and fourth both lead from "Beacon/src" to Beacon.
    testing::write_tree_file(temp / "build" / "includes.cache",
                             includes_cache_json({{"", "", (temp / "core").string()},
                                                  {"/b/s.ino.cpp", "Beacon.h", (beacon / "src").string()},
                                                  {"/b/s.ino.cpp", "Flat.h", flat.string()},
                                                  {(beacon / "src" / "Beacon.cpp").string(), "Beacon.h",
                                                   (beacon / "src").string()},
                                                  {"/b/s.ino.cpp", "", ""}}));
    const std::vector<BuildLibrary> libraries = read_build_libraries(temp / "build");
    ASSERT_EQ(libraries.size(), 2u);
    // The declared name differs from the folder's name "Beacon", so this shows which of the two
    // was taken.
    EXPECT_EQ(libraries[0].name, "Beacon Lib");
    EXPECT_EQ(libraries[0].version, "2.1.0");
    EXPECT_EQ(libraries[0].folder, beacon);
    EXPECT_EQ(libraries[1].name, "Flat");
    EXPECT_EQ(libraries[1].version, "");
    EXPECT_TRUE(read_build_libraries(temp / "missing").empty());
}

TEST(BuildLibraries, TablesAsTheArduinoCliPrintsThem) {
    const UsedPlatform platform{"arduino:avr", "1.8.7", "/p/avr/1.8.7"};
    // Columns are as wide as their longest cell plus one space: "Used library" has 12 characters,
    // so "Wire" is followed by nine spaces. The last column gets no padding.
    EXPECT_EQ(build_usage_tables({{"Wire", "1.0", "/p/avr/1.8.7/libraries/Wire"}}, platform),
              "Used library Version Path\nWire         1.0     /p/avr/1.8.7/libraries/Wire\n\n"
              "Used platform Version Path\narduino:avr   1.8.7   /p/avr/1.8.7\n");
    EXPECT_EQ(build_usage_tables({}, platform),
              "Used platform Version Path\narduino:avr   1.8.7   /p/avr/1.8.7\n");
}

}  // namespace
}  // namespace zarn::engine::build_services
