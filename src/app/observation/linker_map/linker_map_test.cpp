/*
 * Feeds hand-written GNU linker maps to the classifier and checks the totals, groups and error
 * texts that come back. Some tests pass the map text straight to classify_linker_map with a
 * placeholder digest and size; others write files into a temporary folder and go through
 * summarize_linker_map or linker_map_log_line, so that the search for the map is covered as well.
 * Error messages are compared as whole strings in most places, so rewording one means changing it
 * here too.
 */
#include "app/observation/linker_map/linker_map.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::observation {
namespace {

namespace fs = std::filesystem;

// The board a test names, decoded as the command edge does.
engine::fqbn::BoardTarget target(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}
using testing::TempDir;
using testing::write_tree_file;

// An ESP32 map in the shapes the GNU linker writes: one-line and split headers and input sections,
// fill lines, and sections that count for neither total.
constexpr std::string_view k_map =
    "Archive member included to satisfy reference by file (symbol)\n"
    " .flash.text 0x0 0x999 ignored-before-the-map.o\n"
    "Linker script and memory map\r\n"
    " .text.early 0x0 0x40 /b/build/sketch/early.o\n"
    ".FLASH.TEXT     0x400d0020    0x100\n"
    " .text.setup    0x400d0020    0x30 C:\\b\\build\\libraries\\WiFi\\src\\WiFi.cpp.o\n"
    " .text.loop\n"
    "                0x400d0050    0x20 /b/build/libraries/Foo/s.ino.cpp.o\n"
    " *fill*         0x400d0070    0x4 \n"
    " .text.x        0x400d0074    0x10 /t/libfreertos.a(tasks.c.obj)\n"
    " .text.y        0x400d0084    0x8 /t/LIBX.A(a.o)\n"
    " .text.z        0x400d008c    0x0 /b/build/core/core.a(main.o)\n"
    ".dram0.data\n"
    "                0x3ffb0000    0x40\n"
    " .data.a        0x3ffb0000    0x40 /b/build/sketch/s.ino.cpp.o\n"
    ".dram0.bss      0x3ffb0040    0x10\n"
    " .bss.b         0x3ffb0040    0x10 /b/build/core/core.a(main.o)\n"
    ".debug_info     0x0    0x5000\n"
    " .debug_info    0x0    0x5000 /b/build/sketch/s.ino.cpp.o\n";

// Output totals come from the section headers, not from the objects below them: program is 0x100
// of flash text plus 0x40 of initialised data, 0x140, and RAM is the same 0x40 plus 0x10 of bss,
// 0x50. The debug section adds to neither.
TEST(LinkerMap, ClassifiesLikeTheSizeRecipe) {
    const auto summary =
        classify_linker_map(k_map, target("esp32:esp32:esp32"), "s.map", "d", 1, "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->program_output_bytes, 0x140u);
    EXPECT_EQ(summary->ram_output_bytes, 0x50u);
    EXPECT_EQ(summary->classifier_id, "esp32-arduino-size-recipe-v2");
    std::vector<std::string> rows;
    for (const LinkerMapGroup& group : summary->groups) {
        rows.push_back(
            fmt::format("{}|{}|{}|{}", group.label, group.kind, group.program_bytes, group.ram_bytes));
    }
    // The expected order runs by flash and RAM together: 128, 48, 32, 16, 16, 8. early.o adds
    // nothing because no output section is open yet when it appears, and Foo's s.ino.cpp.o goes to
    // the library whose folder holds it, not to the sketch. libfreertos.a loses its prefix and
    // ending, while the upper-case LIBX.A keeps its full name.
    EXPECT_EQ(rows,
              (std::vector<std::string>{"生成代码|generated-code|64|64", "WiFi|library|48|0",
                                        "Foo|library|32|0", "Arduino Core|core|0|16",
                                        "freertos|platform-library|16|0", "LIBX.A|platform-library|8|0"}));
    // The groups add up to 64 + 48 + 32 + 16 + 8 = 168 program bytes, less than the 320 of the
    // output sections: the 4 fill bytes and the stretch that no input line covers belong to no
    // group. RAM is covered in full, 64 + 16 = 80.
    EXPECT_EQ(summary->accounted_program_bytes, 168u);
    EXPECT_EQ(summary->accounted_ram_bytes, 80u);
    EXPECT_EQ(summary->groups[1].id, "library:" + hash::sha256_hex("WiFi"));
    EXPECT_EQ(summary->groups[4].id, "platform:" + hash::sha256_hex("freertos"));
}

TEST(LinkerMap, KnowsTheBoardsWhoseMapsItReadsByTheirTokens) {
    // The second token of the FQBN decides, whatever its letter case, and it must match in full:
    // "esp32x" is refused, and "avr" in first place does not help.
    const struct {
        std::string_view fqbn;
        bool classified;
    } rows[] = {{"arduino:avr:uno", true},     {"ESP32:Esp32:esp32s3:PSRAM=opi", true},
                {"vendor:AVR:custom", true},   {"arduino:samd:mkrzero", false},
                {"esp32:esp32x:esp32", false}, {"avr:arduino:uno", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fqbn);
        EXPECT_EQ(has_linker_map_classifier(target(row.fqbn)), row.classified);
    }
}

TEST(LinkerMap, RefusesMapsWithoutEsp32Sections) {
    EXPECT_EQ(
        classify_linker_map("no map here\n", target("esp32:esp32:esp32"), "m", "d", 1, "t").error().message,
        "GNU map does not contain a linker memory-map section");
    // Plain .text and .data are not among the sections an ESP32 board is counted by, so a map with
    // just these is an error and not a summary of zeros.
    EXPECT_EQ(classify_linker_map("Linker script and memory map\n.text 0x0 0x100\n.data 0x0 0x10\n",
                                  target("esp32:esp32:esp32"), "m", "d", 1, "t")
                  .error()
                  .message,
              "GNU map did not expose supported ESP32 output sections");
    // An AVR board's map is counted by the AVR size recipe, which knows no ESP32 section.
    EXPECT_EQ(classify_linker_map("Linker script and memory map\n.flash.text 0x0 0x100\n",
                                  target("arduino:avr:uno"), "m", "d", 1, "t")
                  .error()
                  .message,
              "GNU map did not expose supported AVR output sections");
}

// The map names 515 libraries: L000 to L512 with sizes falling from 1000 to 488, then Z and Y with
// one byte each. The 511 largest stay, L000 to L510, and the 512th row collects the other four:
// 489 + 488 + 1 + 1 = 979 bytes.
TEST(LinkerMap, FoldsGroupsBeyondThe511th) {
    std::string map = "Linker script and memory map\n.flash.text 0x0 0x100000\n";
    for (int i = 0; i < 513; ++i) {
        map += fmt::format(" .t 0x0 0x{:x} /b/build/libraries/L{:03}/a.o\n", 1000 - i, i);
    }
    map += " .t 0x0 0x1 /b/build/libraries/Z/a.o\n .t 0x0 0x1 /b/build/libraries/Y/a.o\n";
    const auto summary = classify_linker_map(map, target("esp32:esp32:esp32"), "m", "d", 1, "t");
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->groups.size(), 512u);
    EXPECT_EQ(summary->groups[510].label, "L510");
    EXPECT_EQ(summary->groups.back().id, "other-linker-input-overflow");
    EXPECT_EQ(summary->groups.back().label, "其他链接对象（4 组）");
    EXPECT_EQ(summary->groups.back().program_bytes, (1000 - 511) + (1000 - 512) + 2u);
}

// Repeated prefixes are all dropped. Seventeen digits would overflow 64 bits and give no value
// instead of a wrapped one; a bare prefix or a stray letter after valid digits gives none either.
TEST(LinkerMap, HexSizes) {
    EXPECT_EQ(parse_map_hex_size("0x0x1f"), 0x1fu);
    EXPECT_EQ(parse_map_hex_size("ffffffffffffffff"), 0xffffffffffffffffu);
    EXPECT_FALSE(parse_map_hex_size("1ffffffffffffffff"));
    EXPECT_FALSE(parse_map_hex_size("0x"));
    EXPECT_FALSE(parse_map_hex_size("12g"));
}

TEST(LinkerMap, FindsExactlyOneMapInTheBuildFolder) {
    const std::string map = "Linker script and memory map\n.flash.text 0x0 0x10\n";
    struct Row {
        const char* name;
        std::vector<std::string> files;
        std::string expected;  // error text, or the map file name
    };
    // The file in a/b sits on the third level and is found, the one in a/b/c is one level too
    // deep. Five candidates end in a different error from two, which reports the count.
    const Row rows[] = {
        {"none", {}, "expected exactly one linker map in the trusted build directory, found 0"},
        {"too deep",
         {"a/b/c/s.map"},
         "expected exactly one linker map in the trusted build directory, found 0"},
        {"capital extension", {"a/b/S.MAP"}, "S.MAP"},
        {"two",
         {"a.map", "b/b.map"},
         "expected exactly one linker map in the trusted build directory, found 2"},
        {"five",
         {"1.map", "2.map", "3.map", "4.map", "5.map"},
         "build directory contains too many linker-map candidates"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        fs::create_directories(dir / "build");
        for (const std::string& file : row.files) {
            write_tree_file(dir / "build" / file, map);
        }
        const auto summary = summarize_linker_map(dir / "build", target("esp32:esp32:esp32"), "t");
        // One column serves both outcomes, so a row that fails unexpectedly shows its error text
        // in place of the file name.
        EXPECT_EQ(summary ? summary->map_file_name : summary.error().message, row.expected);
        if (summary) {
            EXPECT_EQ(summary->map_sha256, hash::sha256_hex(map));
            EXPECT_EQ(summary->map_bytes, map.size());
        }
    }
}

TEST(LinkerMap, TheUploadLogLineCarriesTheSummaryOrTheWarning) {
    TempDir dir;
    fs::create_directories(dir / "build");
    EXPECT_EQ(
        linker_map_log_line(dir / "build", target("esp32:esp32:esp32"), "t"),
        "[WARN] Linker map resource attribution unavailable: expected exactly one linker map in the trusted "
        "build directory, found 0\n");
    // The same folder now holds a map, so the second call takes the other path and yields JSON
    // where the first gave the warning.
    write_tree_file(dir / "build" / "s.map", "Linker script and memory map\n.flash.text 0x0 0x10\n");
    const std::string line = linker_map_log_line(dir / "build", target("esp32:esp32:esp32"), "t");
    EXPECT_TRUE(
        line.starts_with(R"([ZARN_LINKER_MAP_SUMMARY] {"schemaVersion":1,"fqbn":"esp32:esp32:esp32",)"))
        << line;
    EXPECT_TRUE(line.ends_with("}\n"));
    // An AVR core that writes no map has nothing to say; one whose map cannot be read still warns.
    fs::create_directories(dir / "avr");
    EXPECT_EQ(linker_map_log_line(dir / "avr", target("arduino:avr:uno"), "t"), "");
    write_tree_file(dir / "avr" / "s.map", "no memory map here\n");
    EXPECT_TRUE(linker_map_log_line(dir / "avr", target("arduino:avr:uno"), "t").starts_with("[WARN] Linker map"));
}

TEST(LinkerMap, ALinkIsNoCandidateAndAnEmptyMapIsRefused) {
    TempDir dir;
    write_tree_file(dir / "elsewhere.map", "Linker script and memory map\n.flash.text 0x0 0x10\n");
    fs::create_directories(dir / "build");
    // If the link were followed there would be two candidates and the error would speak of the
    // count. The size error below shows that empty.map was the one file considered.
    fs::create_symlink(dir / "elsewhere.map", dir / "build" / "link.map");
    write_tree_file(dir / "build" / "empty.map", "");
    EXPECT_EQ(summarize_linker_map(dir / "build", target("esp32:esp32:esp32"), "t").error().message,
              "linker map size 0 is outside the accepted range");
    // Two bytes get past the size check, and 0xff can occur nowhere in UTF-8, so the text check is
    // the one that refuses.
    write_tree_file(dir / "build" / "empty.map", "\xff\xfe");
    EXPECT_EQ(summarize_linker_map(dir / "build", target("esp32:esp32:esp32"), "t").error().message,
              "linker map is not UTF-8");
}

TEST(LinkerMap, AFolderLinkIsNotEnteredAndASpecialFileIsNoCandidate) {
    TempDir dir;
    write_tree_file(dir / "build" / "sketch.map", "Linker script and memory map\n.flash.text 0x0 0x10\n");
    // The link leads back to the folder that holds it. Entering it would meet sketch.map again
    // under loop/ and spoil the count of one.
    fs::create_directory_symlink(dir / "build", dir / "build" / "loop");
    fs::create_directories(dir / "build" / "a");
    // Opening a pipe for reading blocks until a writer appears, so a search that took it for a map
    // could hang here and not merely fail.
    ASSERT_EQ(::mkfifo((dir / "build" / "a" / "pipe.map").c_str(), 0600), 0);
    const auto summary = summarize_linker_map(dir / "build", target("esp32:esp32:esp32"), "t");
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->map_file_name, "sketch.map");
}

}  // namespace
}  // namespace zarn::app::observation
