/*
 * Pins down the extension rule for entrypoint files and the normalised path key, using plain
 * strings without touching the disk.
 */
#include "app/quality/block_packages/block_entrypoints.hpp"

#include <gtest/gtest.h>

namespace zarn::app::quality {
namespace {

TEST(BlockEntrypoints, OnlyDataFilesOfTheirKindAreAccepted) {
    // The refused rows cover the edges: a second extension, a dot only in the folder name, a name
    // that is just ".json", no extension, and entrypoint names that are unknown or in the wrong
    // case.
    const struct {
        std::string_view name;
        std::string_view path;
        bool accepted;
    } rows[] = {
        {"blocks", "blocks/defs.JSON", true}, {"generator", "blocks/zarn-generator.json", true},
        {"toolbox", "toolbox.Xml", true},     {"toolbox", "toolbox.json", true},
        {"blocks", "blocks.xml", false},      {"blocks", "blocks.js", false},
        {"generator", "gen.json.js", false},  {"blocks", "dir.json/blocks", false},
        {"blocks", ".json", false},           {"toolbox", "toolbox", false},
        {"Blocks", "blocks.json", false},     {"extra", "x.json", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::string(row.path));
        EXPECT_EQ(entrypoint_kind_of(row.name, row.path), row.accepted);
    }
}

TEST(BlockEntrypoints, PathKeyUsesSlashesAndAsciiLowerCase) {
    EXPECT_EQ(format_path_with_slashes("C:\\Pkg\\Blocks"), "c:/pkg/blocks");
    EXPECT_EQ(format_path_with_slashes("/Libs/\xC3\x84rger"), "/libs/\xC3\x84rger");
    // The byte 0xFF cannot occur in UTF-8, so it becomes the three bytes of U+FFFD.
    EXPECT_EQ(format_path_with_slashes("a\xFF"), "a\xEF\xBF\xBD");
    EXPECT_EQ(format_path_with_slashes(""), "");
}

}  // namespace
}  // namespace zarn::app::quality
