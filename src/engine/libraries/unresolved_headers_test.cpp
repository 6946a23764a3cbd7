/*
 * Runs the two header lookups on small trees written into a temporary folder and compares the
 * folders they return. The fallback tests build libraries below the data root, while the user
 * library test builds a sketchbook below a toolchain folder. Header files are empty, so the
 * results rest on file names, folder layout and library metadata.
 */
#include "engine/libraries/unresolved_headers.hpp"

#include <gtest/gtest.h>

#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::make_files;
using testing::TempDir;
using Texts = std::vector<std::string>;
using Paths = std::vector<stdfs::path>;

// Declaration order matters: `test` is built from `dir`, `context` refers into `test`, and `root`
// is the fallback folder for the base key the tests pass.
struct UnresolvedTest : ::testing::Test {
    TempDir dir;
    test_trees::TestContext test{dir.path()};
    LibraryContext& context = test.context;
    stdfs::path root = dir / "data/libraries/arduino_avr_uno";
};

// Lib3 gives `Lib3/x` because library.json sits there, below the top folder. `five.h` does not
// match `Five.h`, and neither the dotted folder nor `Empty`, which has no header at its top, is
// expected.
TEST_F(UnresolvedTest, FallbackScanClimbsToTheLibraryFolder) {
    make_files(root, {{"Loose.h", ""},
                      {"Lib1/src/One.h", ""},
                      {"Lib2/a/b/Two.h", ""},
                      {"Lib2/Lib2.h", ""},
                      {"Lib3/x/X.h", ""},
                      {"Lib3/x/library.json", "{}"},
                      {"Lib3/x/deep/Three.h", ""},
                      {"Lib4/my/utility/twi.h", ""},
                      {"Lib4/Lib4.h", ""},
                      {"Lib5/Five.h", ""},
                      {"Empty/a/Empty.h", ""},
                      {".hidden/Hidden/Four.h", ""}});
    make_files(root / "src", {{"Root.h", ""}});
    const Paths found = resolve_fallback_library_roots(
        context, {"Loose.h", "One.h", "Two.h", "Three.h", "utility/twi.h", "Four.h", "Root.h", "Empty.h", "five.h"},
        "arduino_avr_uno", "avr");
    std::set<stdfs::path> set(found.begin(), found.end());
    EXPECT_EQ(set,
              (std::set<stdfs::path>{root / "Lib1", root / "Lib2", root / "Lib3/x", root / "Lib4", root}));
    EXPECT_TRUE(resolve_fallback_library_roots(context, {}, "arduino_avr_uno", "avr").empty());
}

TEST_F(UnresolvedTest, ArchitectureRootOnlyForAKnownArchitecture) {
    make_files(dir / "data/libraries/avr/ArchLib", {{"Arch.h", ""}});
    EXPECT_EQ(resolve_fallback_library_roots(context, {"Arch.h"}, "arduino_avr_uno", "avr"),
              Paths{dir / "data/libraries/avr/ArchLib"});
    EXPECT_TRUE(resolve_fallback_library_roots(context, {"Arch.h"}, "arduino_avr_uno", "unknown").empty());
}

// Sensor and Helper depend on each other, so collection must end on a cycle. Version 2.0.0 wins
// over 1.0.0, and the esp32-only library leaves Esp.h unplaced for avr.
TEST_F(UnresolvedTest, UserLibrariesWithVersionsAndDependencies) {
    const stdfs::path book = dir / "tc/sketchbook/libraries";
    make_files(book / "Sensor_1_0",
               {{"Sensor.h", ""}, {"library.properties", "name=Sensor\nversion=1.0.0\ndepends=Helper\n"}});
    make_files(book / "Sensor_2_0",
               {{"Sensor.h", ""}, {"library.properties", "name=Sensor\nversion=2.0.0\ndepends=Helper\n"}});
    make_files(book / "Helper",
               {{"Helper.h", ""}, {"library.properties", "name=Helper\nversion=1.0.0\ndepends=Sensor\n"}});
    make_files(book / "EspOnly", {{"Esp.h", ""}, {"library.properties", "architectures=esp32\n"}});
    const UserLibraryRoots roots =
        collect_library_roots_for_compile(context, dir / "tc", {"Sensor.h", "Esp.h", "Nowhere.h"}, "avr");
    const stdfs::path canonical_book = stdfs::canonical(book);
    EXPECT_EQ(roots.folders, (Paths{canonical_book / "Helper", canonical_book / "Sensor_2_0"}));
    // Helper came in as a dependency, so it is in the folders but has no report line.
    EXPECT_EQ(roots.report, Texts{"Sensor.h -> " + (book / "Sensor_2_0").string()});
    EXPECT_EQ(roots.unplaced, (Texts{"Esp.h", "Nowhere.h"}));
}

}  // namespace
}  // namespace zarn::engine::libraries
