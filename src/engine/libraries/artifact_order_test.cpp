/*
 * Checks the rank given to artifact names, then the full order of a mixed list of paths.
 */
#include "engine/libraries/artifact_order.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::engine::libraries {
namespace {

TEST(ArtifactKind, RanksByFinalName) {
    // The 9 rows are near misses: a suffix that is not last, flash_args with an extension, a
    // trailing slash that leaves no name, invalid UTF-8, and "hex" without its dot.
    const struct {
        const char* path;
        int kind;
    } cases[] = {
        {"build/Sketch.INO.HEX", 0},
        {"build/Sketch.ino.bin", 1},
        {"Sketch.uf2", 2},
        {"Sketch.ino.elf", 3},
        {"Sketch.ino.eep", 4},
        {"build/flash_args", 5},
        {"FLASH_ARGS", 5},
        {"flash_args.txt", 9},
        {"Sketch.hex.bak", 9},
        {"build/", 9},
        {"", 9},
        {"build/\xFF.hex", 9},
        {"hex", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(artifact_kind(c.path), c.kind);
    }
}

TEST(CompareArtifactPaths, KindFirstThenForwardSlashBytes) {
    std::vector<std::filesystem::path> paths = {
        "b/flash_args", "b/x.map", "b/Sketch.elf", "b/z.hex", "b/Sketch.ino.with_bootloader.hex",
        "b/S.hex",      "b/a.bin", "a/z.bin"};
    std::ranges::sort(paths, [](const auto& a, const auto& b) { return compare_artifact_paths(a, b) < 0; });
    // Rank beats folder and letters: "a/z.bin" follows all of the .hex files though "a" sorts
    // before "b". Within .hex, "S.hex" precedes "Sketch" because '.' is a smaller byte than 'k',
    // and uppercase 'S' precedes 'z'.
    const std::vector<std::filesystem::path> expected = {"b/S.hex",      "b/Sketch.ino.with_bootloader.hex",
                                                         "b/z.hex",      "a/z.bin",
                                                         "b/a.bin",      "b/Sketch.elf",
                                                         "b/flash_args", "b/x.map"};
    EXPECT_EQ(paths, expected);
    // The backslash is ordinary text in a POSIX path, so equality here depends on the
    // forward-slash conversion.
    EXPECT_EQ(compare_artifact_paths("b/a.bin", "b\\a.bin"), std::strong_ordering::equal);
}

}  // namespace
}  // namespace zarn::engine::libraries
