/*
 * Checks the reading of compiler and preprocessor text on literal strings, and the scanning and
 * choice of libraries on folder trees built in a temporary directory. The tests of the choice
 * write headers and properties files, scan the roots into one list and compare the index that
 * comes back. That index is a position in the scanned list, so the expected numbers depend on the
 * order of the roots and of the folders within a root.
 */
#include "cli/compile/library_discovery.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

// Creates the parent folders first, so a test can name a file deep in a tree that does not exist
// yet. The inner call has to stay qualified: an unqualified one would find this function again and
// recurse.
void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    zarn::testing::write_file(path, content);
}

TEST(MissingHeader, FromCompilerOutput) {
    EXPECT_EQ(
        missing_header_in_output("/b/sketch/s.ino.cpp:1:19: fatal error: Servo.h: No such file or directory\n"
                                 " #include <Servo.h>\n"),
        "Servo.h");
    // A header in a subfolder keeps its relative path, and the carriage return at the line's end
    // does not become part of the answer.
    EXPECT_EQ(missing_header_in_output("x.cpp:2:10: fatal error: sub/dir.h: No such file or directory\r\n"),
              "sub/dir.h");
    EXPECT_FALSE(missing_header_in_output("x.cpp:3:1: error: 'foo' was not declared in this scope\n"));
}

TEST(LibraryDiscovery, ReadsIncludeLinesAndTheFoldersAPreprocessorEnters) {
    // Seven lines give two names. Blanks around the "#" are accepted, while the commented line,
    // the second Wire.h, the macro, the empty brackets and #include_next add nothing.
    EXPECT_EQ(
        included_headers("#include <Wire.h>\n  #  include \"local.h\"\n// #include <Commented.h>\n"
                         "#include <Wire.h>\n#include MACRO_HEADER\n#include <>\n#include_next <Next.h>\n"),
        (std::vector<std::string>{"Wire.h", "local.h"}));

    const std::string preprocessed =
        "# 1 \"/b/sketch/s.ino.cpp\"\n"
        "# 1 \"/libs/SPI/src/SPI.h\" 1\n"
        "# 1 \"/libs/Wire/src/utility/twi.h\" 1\n"
        "int x; // # 1 \"/libs/Servo/src/Servo.h\"\n"
        "# 3 \"/libs/Wire/src/Wire.h\" 2\n"
        "# 9 \"/libs/SPI/src/Other.h\" 1\n"
        "# 4 \"/libs/Wire/src\"\n";
    // SPI is entered first, so position 2 leads. Wire keeps "utility/twi.h" although Wire.h
    // follows, the marker in the middle of a line does not enter Servo, and "/libs/SP" is not
    // entered merely because "/libs/SPI" begins with the same letters.
    EXPECT_EQ(
        entered_folders(preprocessed, {"/libs/Wire/src", "/libs/Servo/src", "/libs/SPI/src", "/libs/SP"}),
        (std::vector<EnteredFolder>{{2, "SPI.h"}, {0, "utility/twi.h"}}));
}

TEST(LibraryDiscovery, PicksByArchitectureNameAndLocation) {
    zarn::testing::TempDir dir;
    const auto platform = dir.path() / "platform";
    const auto user = dir.path() / "user";
    write_file(platform / "Wire" / "library.properties", "name=Wire\nversion=1.0\narchitectures=avr\n");
    write_file(platform / "Wire" / "src" / "Wire.h", "");
    write_file(platform / "Wire" / "src" / "utility" / "twi.c", "");
    write_file(platform / "Wire" / "src" / "Wire.cpp", "");
    write_file(user / "Wire" / "library.properties", "name=Wire\nversion=2.0\narchitectures=samd\n");
    write_file(user / "Wire" / "src" / "Wire.h", "");
    write_file(user / "Helpers" / "Wire.h", "");
    write_file(user / "Helpers" / "Helpers.h", "");
    write_file(user / "Helpers" / "helpers.cpp", "");
    write_file(user / "Helpers" / "utility" / "deep.c", "");
    write_file(user / "Helpers" / "examples" / "demo" / "demo.cpp", "");
    write_file(user / "notes" / "readme.txt", "");

    const auto libraries =
        scan_libraries({{platform, LibraryLocation::platform}, {user, LibraryLocation::user}});
    // Index 0 is the platform's Wire, 1 and 2 are the user's Helpers and Wire. The "notes" folder
    // holds just a text file and gives no library.
    ASSERT_EQ(libraries.size(), 3U);
    EXPECT_EQ(libraries[0].layout, LibraryLayout::recursive);
    EXPECT_EQ(libraries[1].dir_name, "Helpers");
    EXPECT_EQ(libraries[1].layout, LibraryLayout::flat);

    // The samd Wire is nearer but for another architecture; the flat library is not named after Wire.h.
    platform::fs::FirstLooks looks({});
    // All three libraries have Wire.h at their top. The upper-case "AVR" still matches
    // "architectures=avr".
    EXPECT_EQ(pick_library_for_header(libraries, "Wire.h", "AVR", looks), 0U);
    EXPECT_EQ(pick_library_for_header(libraries, "Wire.h", "samd", looks), 2U);
    EXPECT_EQ(pick_library_for_header(libraries, "Helpers.h", "avr", looks), 1U);
    EXPECT_FALSE(pick_library_for_header(libraries, "Missing.h", "avr", looks));

    // The expected order is that of the sorted paths: "Wire.cpp" precedes "utility" because
    // upper-case letters sort before lower-case ones.
    EXPECT_EQ(library_source_files(libraries[0]),
              (std::vector<std::filesystem::path>{platform / "Wire" / "src" / "Wire.cpp",
                                                  platform / "Wire" / "src" / "utility" / "twi.c"}));
    // A flat library gives the files of its root and of "utility", so examples/demo/demo.cpp stays
    // out.
    EXPECT_EQ(library_source_files(libraries[1]),
              (std::vector<std::filesystem::path>{user / "Helpers" / "helpers.cpp",
                                                  user / "Helpers" / "utility" / "deep.c"}));
}

// The shim the app hands over with --library is named after the library, not the header, while the
// library it was made from stays in the sketchbook and matches the header by its folder's name.
TEST(LibraryDiscovery, AFolderTheCallerNamesOutranksEveryNameMatch) {
    zarn::testing::TempDir dir;
    const auto platform = dir.path() / "platform";
    const auto user = dir.path() / "user";
    const auto named = dir.path() / "shims" / "Strip_archprune_1f";
    write_file(platform / "Strip" / "library.properties", "name=Strip\narchitectures=avr\n");
    write_file(platform / "Strip" / "src" / "Strip.h", "");
    write_file(user / "Strip" / "Strip.h", "");
    write_file(user / "Strip" / "Extra.h", "");
    write_file(named / "library.properties", "name=Strip Shim\narchitectures=*\n");
    write_file(named / "Strip.h", "");
    // Below the top of a flat library this header does not count as provided, which leaves the
    // user's Strip as the one provider of Extra.h.
    write_file(named / "utility" / "Extra.h", "");

    // The `true` marks the third folder as a library itself; the other two are folders that hold
    // libraries.
    const auto libraries = scan_libraries({{platform, LibraryLocation::platform},
                                           {user, LibraryLocation::user},
                                           {named, LibraryLocation::unmanaged, true}});
    ASSERT_EQ(libraries.size(), 3U);
    platform::fs::FirstLooks looks({});
    EXPECT_EQ(pick_library_for_header(libraries, "Strip.h", "avr", looks), 2U);
    // A header the named folder does not provide at its top is chosen as before.
    EXPECT_EQ(pick_library_for_header(libraries, "Extra.h", "avr", looks), 1U);
}

}  // namespace
}  // namespace zarn::cli::compile
