/*
 * Checks how competing copies of the BusIO sources are settled before a compile, on real folder
 * trees built in a temporary directory. Tests write file trees with make_files, call the scanning
 * and pruning functions on a LibraryContext, then compare the returned folders, the action texts
 * and what is on disk. One test follows the per-folder caches while libraries come and go, and the
 * last one covers the name rules behind the decisions.
 */
#include "engine/libraries/busio.hpp"

#include <gtest/gtest.h>

#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::make_files;
using testing::TempDir;
using Paths = std::vector<stdfs::path>;
using Texts = std::vector<std::string>;

// The contents stay empty because these tests need the names alone to make a folder count as a
// BusIO provider.
const std::vector<std::pair<std::string, std::string>> k_busio_files = {
    {"Adafruit_I2CDevice.cpp", ""},    {"Adafruit_I2CDevice.h", ""},        {"Adafruit_SPIDevice.cpp", ""},
    {"Adafruit_SPIDevice.h", ""},      {"Adafruit_BusIO_Register.cpp", ""}, {"Adafruit_BusIO_Register.h", ""},
    {"Adafruit_GenericDevice.cpp", ""}};

struct BusioTest : ::testing::Test {
    // Members are built in this order and destroyed in reverse: the context takes its path from
    // the directory, so it must come after it, and it is gone before the directory object is.
    TempDir dir;
    test_trees::TestContext test{dir.path()};
    LibraryContext& context = test.context;
};

TEST_F(BusioTest, SketchbookBusioWinsAndTheSensorCopyIsShimmed) {
    const stdfs::path busio = dir / "tc/sketchbook/libraries/Adafruit_BusIO";
    const stdfs::path sensor = dir / "data/libraries/Sensor";
    make_files(busio, k_busio_files);
    make_files(sensor, k_busio_files);
    make_files(sensor, {{"Sensor.cpp", ""}, {"Sensor.h", ""}});
    // The expected 4 equals the number of .cpp names in k_busio_files; the three headers do not
    // raise it, nor does Sensor.cpp.
    EXPECT_EQ(library_provides_busio_cached(context, sensor), (BusioScan{4, true}));
    // The sensor's copy lies under data, outside the folder passed here, so it is not reported.
    EXPECT_EQ(detect_busio_conflicts(dir / "tc"), Paths{busio});

    // The sensor comes first in the request, yet the sketchbook folder is chosen as provider, so
    // position alone does not decide. The result keeps the request's order, with the shim standing
    // where the sensor was.
    const auto [folders, actions] = prune_and_dedupe_busio(context, {sensor, busio}, {"Sensor.h"});
    ASSERT_EQ(folders.size(), 2u);
    // The prefix alone is compared, which leaves the rest of the shim's folder name free to
    // change.
    EXPECT_TRUE(folders[0].filename().native().starts_with("Sensor_nobusio_")) << folders[0];
    EXPECT_EQ(folders[1], busio);
    EXPECT_TRUE(stdfs::exists(folders[0] / "Sensor.cpp"));
    EXPECT_FALSE(stdfs::exists(folders[0] / "Adafruit_I2CDevice.cpp"));
    EXPECT_FALSE(stdfs::exists(folders[0] / "Adafruit_I2CDevice.h"));
    EXPECT_EQ(testing::read_file(folders[0] / "library.properties"),
              "name=zarn-nobusio-shim-Sensor\nversion=1.0.0\nauthor=ZARN\narchitectures=*\n");
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], "BusIO provider selected: " + busio.string());
    EXPECT_EQ(actions[1], "BusIO conflict shimmed: " + sensor.string() + " -> " + folders[0].string());
}

// Each folder after the winner meets a different case: a BusIO folder name, a device folder name,
// a neutral name holding nothing but BusIO files, a library whose own header was not requested,
// and one whose header was.
TEST_F(BusioTest, LosingProvidersAreDroppedByTheFirstMatchingRule) {
    const stdfs::path winner = dir / "a/Adafruit_BusIO";
    const stdfs::path copy = dir / "b/BusIO";
    const stdfs::path device = dir / "c/Adafruit_I2CDevice";
    const stdfs::path register_only = dir / "d/RegOnly";
    const stdfs::path unneeded = dir / "e/Unneeded";
    const stdfs::path needed = dir / "f/Needed";
    for (const stdfs::path& folder : {winner, copy, device, register_only}) {
        make_files(folder, k_busio_files);
    }
    make_files(unneeded, {{"Adafruit_I2CDevice.cpp", ""}, {"Other.h", ""}});
    make_files(needed, {{"Adafruit_SPIDevice.cpp", ""}, {"utility/Needed.h", ""}});
    // The request "Sub\\Needed.h" has to match utility/Needed.h, so the folder parts of both are
    // ignored. The folder "plain" is never created and still has to come through untouched as the
    // last result.
    const auto [folders, actions] = prune_and_dedupe_busio(
        context, {winner, copy, device, register_only, unneeded, needed, dir / "plain"}, {"Sub\\Needed.h"});
    EXPECT_EQ(actions, (Texts{"BusIO provider selected: " + winner.string(),
                              "BusIO conflict dropped provider-like path: " + copy.string(),
                              "BusIO conflict dropped provider-like path: " + device.string(),
                              "BusIO conflict dropped provider-like path: " + register_only.string(),
                              "BusIO conflict dropped path: " + unneeded.string(),
                              "BusIO conflict shimmed: " + needed.string() + " -> " + folders[1].string()}));
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], winner);
    EXPECT_EQ(folders[2], dir / "plain");
    // The same request is answered from the cache; a changed provider makes it a new request.
    const auto again = prune_and_dedupe_busio(
        context, {winner, copy, device, register_only, unneeded, needed, dir / "plain"}, {"Sub\\Needed.h"});
    EXPECT_EQ(again.second, actions);
    // One more file in the winner changes what its folder looks like, so the next request must be
    // worked out again and still keep the winner.
    make_files(winner, {{"extra.c", ""}});
    const auto changed = prune_and_dedupe_busio(context, {winner, copy}, {});
    EXPECT_EQ(changed.first, Paths{winner});
}

TEST_F(BusioTest, SingleProviderIsLeftAlone) {
    make_files(dir / "one", k_busio_files);
    make_files(dir / "two", {{"Two.h", ""}, {"Two.cpp", ""}});
    // Only "one" carries BusIO files, so there is nothing to choose between: the folders come back
    // as given and no action is reported, not even a selection.
    const auto [folders, actions] = prune_and_dedupe_busio(context, {dir / "one", dir / "two"}, {});
    EXPECT_EQ(folders, (Paths{dir / "one", dir / "two"}));
    EXPECT_TRUE(actions.empty());
}

// Libraries come and go over a long process: the header lists and BusIO scans kept per library folder
// hold the live ones only, here and in the index the next process reads.
TEST_F(BusioTest, WhatIsKeptPerLibraryFolderHoldsOnlyTheLiveFoldersAfterManyComeAndGo) {
    const stdfs::path libraries = dir / "data/libraries";
    // Fills both per-folder stores for one library; the results are dropped because this test
    // looks at the store sizes alone.
    const auto look = [this](const stdfs::path& folder) {
        (void)context.library_header_files_cached(folder);
        (void)library_provides_busio_cached(context, folder);
    };
    make_files(libraries / "Kept", {{"Kept.h", ""}});
    look(libraries / "Kept");
    for (int cycle = 0; cycle < 40; ++cycle) {
        // Installed, used by a compile, removed again.
        const stdfs::path passing = libraries / ("Passing-" + std::to_string(cycle));
        make_files(passing, {{"Passing.h", ""}, {"Passing.cpp", ""}});
        look(passing);
        // Settling while the folder still exists lets its entry be kept for now, so a later settle
        // has to notice that the folder has gone.
        context.settle_library_folders();
        stdfs::remove_all(passing);
    }
    // Passing-39 is removed after its own settle. Looking at a new folder adds an entry, and
    // HeaderIndex::flush looks for vanished folders only after such a change.
    make_files(libraries / "Last", {{"Last.h", ""}});
    look(libraries / "Last");
    context.settle_library_folders();
    EXPECT_EQ(context.header_index.size(), 2u);
    EXPECT_EQ(context.busio_providers.size(), 2u);
    // A fresh index reads the saved file, so this counts what was written to disk (Kept and Last)
    // and not what this context holds in memory.
    EXPECT_EQ(HeaderIndex(header_index_cache_path(context.data_root)).size(), 2u);
}

TEST(BusioNames, FilesAndFolders) {
    TempDir dir;
    make_files(dir / "lib", {{"adafruit_spidevice.CPP", ""},
                             {"Adafruit_SPIDevice.hpp", ""},
                             {"Adafruit_SPIDevice.hh", ""},
                             {"Adafruit_SPIDevice.S", ""}});
    // Letter case matters in neither the stem nor the extension, while an .S file of the same stem
    // is not taken as a BusIO source.
    EXPECT_TRUE(is_busio_source_file(dir / "lib/adafruit_spidevice.CPP"));
    EXPECT_FALSE(is_busio_source_file(dir / "lib/Adafruit_SPIDevice.S"));
    // The expectations below read the copied tree, so the test stops here unless the call returns
    // a false value.
    ASSERT_FALSE(copy_library_tree_without_busio(dir / "lib", dir / "copy2"));
    EXPECT_FALSE(stdfs::exists(dir / "copy2/Adafruit_SPIDevice.hpp"));
    EXPECT_FALSE(stdfs::exists(dir / "copy2/adafruit_spidevice.CPP"));
    EXPECT_TRUE(stdfs::exists(dir / "copy2/Adafruit_SPIDevice.hh"));
    EXPECT_TRUE(stdfs::exists(dir / "copy2/Adafruit_SPIDevice.S"));
    EXPECT_TRUE(is_busio_named_folder("/x/Adafruit BusIO"));
    EXPECT_TRUE(is_busio_device_named_folder("/x/Adafruit_I2CDevice"));
    // The whole folder name has to match: a space may stand for the underscore, but an added
    // "_Fork" makes it another library.
    EXPECT_FALSE(is_busio_named_folder("/x/Adafruit_BusIO_Fork"));
    // Outer spaces go first, then everything up to the last separator of either kind, and the
    // letter case stays: " sub\\Dir/Foo.H " becomes "Foo.H".
    EXPECT_EQ(header_basename_key(" sub\\Dir/Foo.H "), "Foo.H");
}

}  // namespace
}  // namespace zarn::engine::libraries
