#include "engine/build_services/extra_library_tree.hpp"

#include <gtest/gtest.h>

#include "engine/build_services/library_names.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

TEST(LibraryNames, KeysComeFromTheFolderNameAndTheFirstNameLine) {
    EXPECT_EQ(library_name_keys("/libs/Adafruit_BusIO", "x=1\nName = Adafruit BusIO Library\r\nname=Later\n"),
              (std::set<std::string>{"adafruitbusio", "adafruitbusiolibrary"}));
    EXPECT_EQ(library_name_keys("/libs/Bus_Tools", std::nullopt), (std::set<std::string>{"bustools"}));
    EXPECT_EQ(library_name_keys("/libs/\xFF", "name=\xC3\xA9"), (std::set<std::string>{""}));
}

// A build folder whose build.options.json names the given library folders.
fs::path build_naming(const TempDir& temp, const std::vector<fs::path>& folders) {
    std::string list;
    for (const fs::path& folder : folders) {
        list += (list.empty() ? "" : ",") + folder.string();
    }
    write_tree_file(temp / "build" / "build.options.json", R"({"otherLibrariesFolders":")" + list + R"("})");
    return temp / "build";
}

TEST(ExtraLibraryTree, DeclaredLibrariesChosenAlreadyNeedNoLookup) {
    TempDir temp;
    write_tree_file(temp / "chosen" / "Sensor" / "library.properties",
                    "name=Sensor\ndepends=Adafruit BusIO\n");
    write_tree_file(temp / "chosen" / "Adafruit_BusIO" / "library.properties", "name=Something Else\n");
    // No build.options.json at all: the lookup would find nothing, so a hit proves it never ran.
    const ExtraLibraryTree tree = prepare_extra_library_tree(
        temp / "build", std::nullopt, {temp / "chosen" / "Sensor", temp / "chosen" / "Adafruit_BusIO"});
    EXPECT_TRUE(tree.extra_folders.empty());
    EXPECT_TRUE(tree.unresolved.empty());
}

TEST(ExtraLibraryTree, FollowsDeclarationsThroughTheBuildsLibraryFolders) {
    TempDir temp;
    write_tree_file(temp / "chosen" / "App" / "library.properties",
                    "name=App\ndepends=Sensor Kit (>=1.0), Missing Lib, Twice, Missing Lib\n");
    write_tree_file(temp / "sketchbook" / "SensorKit" / "library.properties",
                    "name=Sensor Kit\ndepends=Bus, App\n");
    write_tree_file(temp / "sketchbook" / "Bus" / "library.properties", "name=Bus\ndepends=Sensor Kit\n");
    write_tree_file(temp / "sketchbook" / "Twice" / "library.properties", "name=Twice\n");
    write_tree_file(temp / "platform" / "Twice" / "library.properties", "name=Twice\n");
    fs::create_directories(temp / "chosen" / "NotALibrary");
    const fs::path build = build_naming(temp, {temp / "sketchbook", temp / "platform", temp / "sketchbook"});

    const ExtraLibraryTree tree = prepare_extra_library_tree(build, std::nullopt, {temp / "chosen" / "App"});
    EXPECT_EQ(tree.extra_folders,
              (std::vector<fs::path>{temp / "sketchbook" / "SensorKit", temp / "sketchbook" / "Bus"}));
    EXPECT_EQ(tree.unresolved, (std::vector<std::string>{"Missing Lib", "Twice (ambiguous providers: 2)"}));
}

}  // namespace
}  // namespace zarn::engine::build_services
