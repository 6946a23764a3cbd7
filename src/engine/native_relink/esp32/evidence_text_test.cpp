/*
 * Pins the small text helpers behind the evidence checks: separators are turned with letter case
 * kept, tokens and map options are matched exactly, and paths are looked up in slash form.
 * Hand-written arguments and records are the only input, so no file is touched.
 */
#include "engine/native_relink/esp32/evidence_text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace zarn::engine::native_relink::esp32 {
namespace {

TEST(EvidencePathText, TurnsSeparatorsAndKeepsLetterCase) {
    EXPECT_EQ(evidence_path_text(std::string_view("C:\\Build\\Sketch.ino.elf")), "C:/Build/Sketch.ino.elf");
    EXPECT_EQ(evidence_path_text(std::filesystem::path("/b/Foo.h")), "/b/Foo.h");
}

TEST(ArgumentScanners, FindTheirFixedTokensExactly) {
    // Near misses sit among the hits: -O differs from -o only by case, and a bare --Map= still
    // yields an entry, an empty one.
    const std::vector<std::string> argv = {"ld", "-o", "a.elf", "-O", "-Wl,--Map=", "-wl,--map=x.map",
                                           "-Wl,--Map=b.map", "-o", "lib.A", "-lm"};
    EXPECT_EQ(token_positions(argv, k_output_token), (std::vector<std::size_t>{1, 7}));
    EXPECT_TRUE(token_positions(argv, k_start_group_token).empty());
    EXPECT_EQ(map_outputs(argv), (std::vector<std::string>{"", "b.map"}));
    EXPECT_TRUE(has_object_or_archive(argv));
    const std::vector<std::string> options = {"ld", "-lm", "-Wl,--gc-sections", "x.objects"};
    EXPECT_FALSE(has_object_or_archive(options));

    // Record 2 equals record 0 once its backslashes are turned; record 3 differs only in case and
    // must not match.
    const std::vector<documents::Esp32LibraryFileEvidence> records = {
        {"/b/sketch/S.ino.cpp", 1, ""}, {"/b/x.h", 1, ""}, {"\\b\\sketch\\S.ino.cpp", 1, ""}, {"/b/sketch/s.ino.cpp", 1, ""}};
    EXPECT_EQ(evidence_path_positions(records, "/b/sketch/S.ino.cpp"), (std::vector<std::size_t>{0, 2}));
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
