/*
 * Writes small build folders into a temporary directory and compares what the document functions
 * return with what they leave on disk. The build options cases cover which folders are found,
 * which platform piece wins and when "additionalFiles" is rewritten. The partition case checks
 * both the chosen source and the copied bytes, since a right path alone would not prove the copy.
 * Several cases expect a file to remain byte for byte the same, which guards the rule that
 * unreadable or already correct input is left alone.
 */
#include "engine/build_services/build_folder_documents.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

TEST(BuildOptions, LibraryFoldersAreTheExistingOnesOnce) {
    TempDir temp;
    fs::create_directories(temp / "root" / "sketchbook" / "libraries");
    fs::create_directories(temp / "hw" / "libraries");
    fs::create_directories(temp / "other");
    const fs::path build = temp / "build";
    // One document covers four rules: the blank after a comma is trimmed, the missing folder is
    // dropped, the folder listed twice appears once, and the trailing comma adds nothing.
    write_tree_file(build / "build.options.json",
                    R"({"hardwareFolders":")" + (temp / "hw").string() + ", " + (temp / "missing").string() +
                        R"(", "otherLibrariesFolders":")" + (temp / "other").string() + "," +
                        (temp / "other").string() + R"(,", "fqbn":"arduino:avr:uno"})");
    EXPECT_EQ(read_build_options_folders(build, temp / "root"),
              (std::vector<fs::path>{temp / "root" / "sketchbook" / "libraries", temp / "hw" / "libraries",
                                     temp / "other"}));

    // A truncated object, an array in place of an object and an invalid byte fail in different
    // ways but must all act like a missing document.
    for (const std::string_view malformed : {R"({"hardwareFolders":)", R"(["x"])", "\xFF"}) {
        SCOPED_TRACE(malformed);
        write_tree_file(build / "build.options.json", malformed);
        EXPECT_EQ(read_build_options_folders(build, temp / "root"),
                  (std::vector<fs::path>{temp / "root" / "sketchbook" / "libraries"}));
        // The rewrite must leave a document that it cannot parse exactly as it was.
        normalize_build_options_json(build);
        EXPECT_EQ(read_file(build / "build.options.json"), malformed);
    }
    EXPECT_TRUE(read_build_options_folders(temp / "none", std::nullopt).empty());
}

// Documents our arduino-cli never writes (several pieces, Windows separators, other letter case, an
// older build's search roots): the first piece naming the board's platform gives its folder and version.
TEST(BuildOptions, ThePlatformFolderIsTheFirstPieceNamingTheBoardsPlatform) {
    TempDir temp;
    // In the first row the first piece names no platform, the second wins and the third comes too
    // late. In the second, each `\\` is a JSON escape for one backslash, and "ESP32" keeps its
    // capitals in the result. The third has no version after "avr/", so the result is an error.
    const struct {
        std::string_view folders;
        std::string_view fqbn;
        std::string expected;  // folder and version, or the error
    } rows[] = {
        {"/d/packages , /d/packages/arduino/hardware/avr/1.8.6/;/e/packages/arduino/hardware/avr/2.0",
         "arduino:avr:uno", "/d/packages/arduino/hardware/avr/1.8.6 1.8.6"},
        {R"(C:\\U\\Arduino15\\packages\\esp32\\hardware\\ESP32\\3.3.6)", "esp32:esp32:esp32",
         "C:/U/Arduino15/packages/esp32/hardware/ESP32/3.3.6 3.3.6"},
        {"/d/packages/arduino/hardware/avr/ ,/d/sketchbook/hardware", "arduino:avr:uno",
         "build.options.json 的 hardwareFolders 没有 arduino:avr 的平台目录"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folders);
        write_tree_file(temp / "build" / "build.options.json",
                        fmt::format(R"({{"hardwareFolders":"{}"}})", row.folders));
        const auto platform = read_build_platform_folder(temp / "build", *fqbn::BoardTarget::decode(row.fqbn));
        EXPECT_EQ(platform ? platform->folder + " " + platform->version : platform.error().message,
                  row.expected);
    }
    // An array is not a text member, so this fails earlier and with another message than a text
    // that lacks the platform.
    write_tree_file(temp / "build" / "build.options.json", R"({"hardwareFolders":["/d"]})");
    EXPECT_EQ(read_build_platform_folder(temp / "build", *fqbn::BoardTarget::decode("arduino:avr:uno")).error().message,
              "build.options.json 没有文本成员 hardwareFolders");
}

TEST(BuildOptions, AdditionalFilesFollowTheShimFolders) {
    TempDir temp;
    fs::create_directories(temp / "shim" / "LibA");
    fs::create_directories(temp / "shim" / "LibB");
    // The plain file beside the two library folders must not be counted, so the expected
    // repetition is two.
    write_tree_file(temp / "shim" / "notes.txt", "");
    const fs::path build = temp / "build";
    const std::string others = R"("otherLibrariesFolders": ")" + (temp / "shim").string() + R"(")";
    struct Case {
        std::string name;
        std::string document;
        bool rewritten;
    };
    // An empty list offers no template, and "a.h,a.h" already fits two folders, so both stay
    // untouched. In the stale row the first item is trimmed to "a.h" and repeated twice, and "b.h"
    // disappears.
    for (const Case& row : std::vector<Case>{
             {"no additional files", "{" + others + R"(, "additionalFiles": ""})", false},
             {"already repeated", "{" + others + R"(, "additionalFiles": "a.h,a.h"})", false},
             {"stale", "{\"zeta\": 1, " + others + R"(, "additionalFiles": " a.h , b.h"})", true}}) {
        SCOPED_TRACE(row.name);
        write_tree_file(build / "build.options.json", row.document);
        normalize_build_options_json(build);
        const std::string after = read_file(build / "build.options.json");
        if (!row.rewritten) {
            EXPECT_EQ(after, row.document);
            continue;
        }
        // The rewritten document has sorted members, so "zeta" moves from first to last, and it
        // ends without a line break.
        EXPECT_EQ(after, "{\n  \"additionalFiles\": \"a.h,a.h\",\n  \"otherLibrariesFolders\": \"" +
                             (temp / "shim").string() + "\",\n  \"zeta\": 1\n}");
    }
}

TEST(PartitionTable, ChosenFromTheBoardThenFromMatchingPlatformTables) {
    TempDir temp;
    const fs::path platform = temp / "esp32";
    write_tree_file(platform / "tools" / "partitions" / "huge_app.csv", "huge");
    // The name will equal a key, but a table of zero bytes is never copied.
    write_tree_file(platform / "tools" / "partitions" / "empty.csv", "");
    write_tree_file(temp / "variant" / "custom.csv", "custom");
    // The blanks and quotes around the platform path check the unquoting. "no_such_table" names no
    // existing file, and its key "nosuchtable" resembles no table, so the scheme decides unless a
    // row sets a custom table.
    platform_config::PlatformPropertyMap properties{
        {"runtime.platform.path", " \"" + platform.string() + "\" "},
        {"build.variant.path", (temp / "variant").string()},
        {"build.partitions", "no_such_table"}};
    const fs::path build = temp / "build";
    struct Case {
        std::string name;
        std::string fqbn;
        std::optional<std::string> custom;
        std::optional<fs::path> source;
    };
    // "Huge-App" reduces to "hugeapp" and equals a table name, while "huge" is only contained in
    // it and wins as the partial match. The custom table is found in the variant folder before any
    // search by name.
    for (const Case& row :
         std::vector<Case>{{"scheme equals a table", "esp32:esp32:esp32:PartitionScheme=Huge-App",
                            std::nullopt, platform / "tools" / "partitions" / "huge_app.csv"},
                           {"scheme inside a table name", "esp32:esp32:esp32:x=1,partitionscheme=huge",
                            std::nullopt, platform / "tools" / "partitions" / "huge_app.csv"},
                           {"custom table of the variant first", "esp32:esp32:esp32:PartitionScheme=huge_app",
                            "custom", temp / "variant" / "custom.csv"},
                           {"only an empty table matches", "esp32:esp32:esp32:PartitionScheme=empty",
                            std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(row.name);
        // Removing the folder ensures that a partitions.csv found below was copied by this row,
        // and that the copy creates the folder itself.
        fs::remove_all(build);
        // Each row changes its own copy, so a custom table does not carry over to the next row.
        auto board = properties;
        if (row.custom) {
            board["build.custom_partitions"] = *row.custom;
        }
        EXPECT_EQ(resolve_esp32_partitions(board, build, fqbn::BoardTarget::decode(row.fqbn).value()),
                  row.source);
        if (row.source) {
            EXPECT_EQ(read_file(build / "partitions.csv"), read_file(*row.source));
        }
    }
    // A linked destination is never written through.
    fs::remove_all(build);
    fs::create_directories(build);
    write_tree_file(temp / "elsewhere.csv", "keep");
    fs::create_symlink(temp / "elsewhere.csv", build / "partitions.csv");
    // The scheme equals an existing table, so the link at the destination is the only thing that
    // stops this copy.
    EXPECT_EQ(resolve_esp32_partitions(
                  properties, build,
                  fqbn::BoardTarget::decode("esp32:esp32:esp32:PartitionScheme=huge_app").value()),
              std::nullopt);
    EXPECT_EQ(read_file(temp / "elsewhere.csv"), "keep");
    // Blanks go first, then the quotes, and nothing remains; in the next check the blank between
    // the letters stays.
    EXPECT_EQ(property_value_unquoted({{"k", "  \"\"  "}}, "k"), std::nullopt);
    EXPECT_EQ(property_value_unquoted({{"k", "'a b'"}}, "k"), "a b");
}

TEST(PropertyNumbers, OnlyPlainUnsigned64BitDecimals) {
    // 18446744073709551615 is the largest 64-bit value, and one more must fail rather than wrap.
    // "1,024" fails at the comma, and a lone "+" leaves no digits.
    for (const auto& [value, number] :
         std::initializer_list<std::pair<std::string, std::optional<std::uint64_t>>>{
             {"  +42 ", 42},
             {"18446744073709551615", 18446744073709551615ull},
             {"18446744073709551616", std::nullopt},
             {"1,024", std::nullopt},
             {"-1", std::nullopt},
             {"+", std::nullopt},
             {"", std::nullopt}}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(property_u64({{"upload.maximum_size", value}}, "upload.maximum_size"), number);
    }
    EXPECT_EQ(property_u64({}, "upload.maximum_size"), std::nullopt);
}

}  // namespace
}  // namespace zarn::engine::build_services
