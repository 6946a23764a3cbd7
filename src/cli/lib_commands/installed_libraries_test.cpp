/*
 * Builds small sketchbooks on disk and checks folder naming, scanning, lookup and both listings
 * against them. The scanning test mixes complete, old-style, hidden and stray entries in one
 * folder, so a single scan shows what is read, what is skipped and how the rest is ordered. The
 * listing test sets one installed library against an index held in memory, then repeats the
 * document without an index.
 */
#include "cli/lib_commands/installed_libraries.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::cli::lib_commands {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::TempDir;

void write_file(const stdfs::path& path, std::string_view content) {
    stdfs::create_directories(path.parent_path());
    // The call must stay qualified; an unqualified one would find this function again and recurse
    // without end.
    zarn::testing::write_file(path, content);
}

TEST(InstalledLibraries, FolderNamesKeepOnlySafeCharacters) {
    struct Case {
        std::string_view name;
        std::string_view folder;
    };
    // "Ünïcode" has two characters of two bytes each, and each gives one "_", not two. In "a/../b"
    // the slashes are replaced and the inner dots stay, since only a leading dot is refused.
    for (const Case& test : std::initializer_list<Case>{{"Servo", "Servo"},
                                                        {"Adafruit GFX Library", "Adafruit_GFX_Library"},
                                                        {"a/../b", "a_.._b"},
                                                        {"ESP8266-Audio_1.0", "ESP8266-Audio_1.0"},
                                                        {"Ünïcode", "_n_code"}}) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(library_folder_name(test.name).value(), test.folder);
    }
    for (const std::string_view refused : {"", "..", ".hidden"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(library_folder_name(refused));
    }
}

TEST(InstalledLibraries, ScansTheSketchbookLibraries) {
    const TempDir temp;
    const stdfs::path libraries = temp / "libraries";
    // The spaces around the version and its "=" are deliberate: the record must hold "1.2.1" under
    // the key "version".
    write_file(libraries / "Servo" / "library.properties",
               "name=Servo\nversion = 1.2.1 \nsentence=Moves servos\narchitectures=avr, sam\n");
    write_file(libraries / "Servo" / "src" / "Servo.h", "");
    write_file(libraries / "OldStyle" / "OldStyle.h", "");
    // The folder and the declared name differ, and neither listed header exists on disk, so the
    // expected headers can come only from "includes".
    write_file(libraries / "Named" / "library.properties", "name=Grove DHT\nincludes=Dht.h, Extra.h\n");
    // Its properties would make a valid library called "Half"; the leading dot of the folder is
    // the one thing that keeps it out.
    write_file(libraries / ".zarn-staging-1" / "library.properties", "name=Half\n");
    write_file(libraries / "README.txt", "");

    const std::vector<InstalledLibrary> installed = scan_user_libraries(libraries);
    // Five entries were written. The hidden folder and README.txt drop out, and the assertion
    // stops the test before the indexing below could run past the end.
    ASSERT_EQ(installed.size(), 3u);
    // Comes first by its declared name; sorted by folder, "Named" would also precede "OldStyle",
    // but the lookup key here is "Grove DHT".
    EXPECT_EQ(installed[0].name, "Grove DHT");
    EXPECT_EQ(installed[0].provides_includes, (std::vector<std::string>{"Dht.h", "Extra.h"}));
    EXPECT_EQ(installed[1].name, "OldStyle");
    EXPECT_FALSE(installed[1].has_properties);
    EXPECT_EQ(installed[1].provides_includes, std::vector<std::string>{"OldStyle.h"});
    EXPECT_EQ(installed[2].name, "Servo");
    EXPECT_EQ(installed[2].version, "1.2.1");
    EXPECT_EQ(installed[2].layout, LibraryLayout::recursive);
    EXPECT_EQ(installed[2].provides_includes, std::vector<std::string>{"Servo.h"});

    EXPECT_EQ(find_installed(installed, "Servo"), &installed[2]);
    EXPECT_EQ(find_installed(installed, "Grove DHT"), &installed[0]);
    // The lower-case name matches neither the declared name nor the folder "Servo".
    EXPECT_EQ(find_installed(installed, "servo"), nullptr);
    EXPECT_EQ(find_installed(installed, "Missing"), nullptr);
    // A sketchbook without a "libraries" folder counts as one with nothing installed.
    EXPECT_TRUE(scan_user_libraries(temp / "absent").empty());
}

TEST(InstalledLibraries, ListDocumentShowsInstallDirAndNewerReleases) {
    const TempDir temp;
    const stdfs::path libraries = temp / "libraries";
    write_file(libraries / "Servo" / "library.properties",
               "name=Servo\nversion=1.1.0\nsentence=Moves servos\n");
    const std::vector<InstalledLibrary> installed = scan_user_libraries(libraries);
    const LibraryIndex index =
        LibraryIndex::parse(
            R"({"libraries":[{"name":"Servo","version":"1.2.1"},{"name":"Servo","version":"1.1.0"}]})")
            .value();

    const json::Value document = list_document(installed, &index);
    const json::Object& entry =
        document.as_object().find("installed_libraries")->as_array().front().as_object();
    const json::Object& library = entry.find("library")->as_object();
    EXPECT_EQ(library.find("name")->as_string(), "Servo");
    EXPECT_EQ(library.find("version")->as_string(), "1.1.0");
    EXPECT_EQ(library.find("install_dir")->as_string(), (libraries / "Servo").string());
    EXPECT_EQ(library.find("location")->as_string(), "user");
    // The library has properties but no "src" folder, and both are needed for the recursive
    // layout.
    EXPECT_EQ(library.find("layout")->as_string(), "flat");
    EXPECT_EQ(entry.find("release")->as_object().find("version")->as_string(), "1.2.1");

    // `find` gives a null pointer for a key that is not there, so this asserts that "release" is
    // left out altogether, not set to an empty value.
    EXPECT_EQ(list_document(installed, nullptr)
                  .as_object()
                  .find("installed_libraries")
                  ->as_array()
                  .front()
                  .as_object()
                  .find("release"),
              nullptr);
    // Each column is as wide as its longest cell plus one space, so "Name" is padded to the five
    // letters of "Servo". The last column gets no padding.
    EXPECT_EQ(list_text(installed, &index),
              "Name  Installed Available Location Description\n"
              "Servo 1.1.0     1.2.1     user     Moves servos\n");
    EXPECT_EQ(list_text({}, &index), "No libraries installed.\n");
}

}  // namespace
}  // namespace zarn::cli::lib_commands
