// Pure text rules: include scans, path keys, missing-header diagnosis.
#include <gtest/gtest.h>

#include "engine/libraries/include_directives.hpp"
#include "engine/libraries/missing_header.hpp"
#include "engine/libraries/path_keys.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::libraries {
namespace {

using Names = std::vector<std::string>;

// Commented includes count too, so a scan may name more headers than the compiler needs. Blanks
// after "#" and inside the brackets are dropped, and a folder in the name is kept.
TEST(IncludeDirectives, ScansEveryIncludeFormIncludingCommentedOnes) {
    EXPECT_EQ(scan_include_directives("#include <Wire.h>\n#  include <utility/twi.h>\n// #include \"Old.h\"\n"
                                      "#include < Spaced.h >\n#define X 1\n"),
              (std::set<std::string>{"Old.h", "Spaced.h", "Wire.h", "utility/twi.h"}));
    Names list;
    std::set<std::string> seen;
    // `seen` carries the case-insensitive memory between calls, while the list keeps the first
    // spelling, trimmed. Text made of blanks adds nothing.
    push_unique_case_insensitive(list, seen, " Foo.h ");
    push_unique_case_insensitive(list, seen, "FOO.H");
    push_unique_case_insensitive(list, seen, "  ");
    EXPECT_EQ(list, Names{"Foo.h"});
}

// The key joins package, architecture and board with "_". Board options are dropped, so all
// variants of one board share a key, and blanks around the parts do not matter.
TEST(PathKeys, BaseFqbnKeyAndLibraryTextPaths) {
    EXPECT_EQ(base_fqbn_key(*fqbn::BoardTarget::decode("arduino:avr:nano:cpu=atmega328old")),
              "arduino_avr_nano");
    EXPECT_EQ(base_fqbn_key(*fqbn::BoardTarget::decode(" arduino : avr :uno")), "arduino_avr_uno");
    // The Windows long-path prefix is removed, and its UNC form turns into a leading "//", so both
    // spellings of a folder compare equal once separators and letter case are unified.
    EXPECT_EQ(normalize_library_text_path("\\\\?\\C:\\Libs\\Foo"), "c:/libs/foo");
    EXPECT_EQ(normalize_library_text_path("\\\\?\\UNC\\Server\\Share\\X"), "//server/share/x");
    EXPECT_EQ(normalize_library_text_path("C:\\Libs\\Foo"), "c:/libs/foo");
    EXPECT_EQ(debug_path_list({"/a/b", "/c \"d\""}), R"(["/a/b", "/c \"d\""])");
    // Leading zeros are not written, so the text has no fixed width.
    EXPECT_EQ(short_hash_text(0x00ab), "ab");
}

// Four paths shrink to three: "Foo" is given twice and "bar/../bar" resolves to "bar". "Foo" and
// "foo" remain two folders under the default key and fall together only when folding is asked for.
TEST(PathKeys, CaseDistinctFoldersStayTwoOnLinux) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "Foo");
    std::filesystem::create_directories(dir / "foo");
    std::filesystem::create_directories(dir / "bar");
    const auto sorted =
        canonicalize_and_sort_paths({dir / "foo", dir / "Foo", dir / "bar/../bar", dir / "Foo"});
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].filename(), "bar");
    EXPECT_NE(path_key(sorted[1]), path_key(sorted[2]));
    EXPECT_EQ(path_key(dir / "Foo", NameCase::folded), path_key(dir / "foo", NameCase::folded));
}

// Both spellings of the sensor header are one entry, kept as first written. Quotes, a lower-case
// message and a carriage return at the line's end are accepted as well.
TEST(MissingHeader, ParsesCompilerLines) {
    const std::string text =
        "sketch.ino:3:10: fatal error: Adafruit_Sensor.h: No such file or directory\n"
        "other.cpp:1:10: fatal error: ADAFRUIT_SENSOR.H: No such file or directory\n"
        "x.cpp:2:1: error: \"lib/Quoted.h\": no such file or directory\r\n";
    EXPECT_EQ(parse_missing_header(text), (Names{"Adafruit_Sensor.h", "lib/Quoted.h"}));
    EXPECT_TRUE(parse_missing_header("all good").empty());
}

// Lists are compared in order, so the sequence of the suggestions is part of the rule. A folder
// before the header name is ignored, a bare "adafruit_" yields just the two shared libraries, and
// a header of no known family yields none.
TEST(MissingHeader, MapsHeadersToLibraries) {
    struct Case {
        std::string header;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"Adafruit_BME280.h",
         {"Adafruit BME280 Library", "Adafruit Unified Sensor", "Adafruit BusIO", "Adafruit Bme280"}},
        {"Adafruit_Sensor.h",
         {"Adafruit Unified Sensor", "Adafruit Sensor Library", "Adafruit Sensor", "Adafruit BusIO"}},
        {"DHT.h", {"DHT sensor library", "Adafruit Unified Sensor"}},
        {"sub/DHT_U.h", {"DHT sensor library", "Adafruit Unified Sensor"}},
        {"Adafruit_SSD1306.h",
         {"Adafruit Ssd1306 Library", "Adafruit Ssd1306", "Adafruit BusIO", "Adafruit Unified Sensor"}},
        {"adafruit_gfx-extra_x.h",
         {"Adafruit Gfx Extra X Library", "Adafruit Gfx Extra X", "Adafruit BusIO",
          "Adafruit Unified Sensor"}},
        {"adafruit_.h", {"Adafruit BusIO", "Adafruit Unified Sensor"}},
        {"Servo.h", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(map_header_to_adafruit_libraries(c.header), c.expected);
    }
    // Known names are picked out of free text such as linker output, not only out of
    // missing-header lines.
    EXPECT_EQ(
        map_library_dependency_names("undefined reference to `Adafruit_I2CDevice::begin()' ... DHT_Unified"),
        (Names{"Adafruit BusIO", "DHT sensor library", "Adafruit Unified Sensor"}));
}

}  // namespace
}  // namespace zarn::engine::libraries
