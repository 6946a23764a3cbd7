/*
 * Pins the exact text of both JSON documents and the rules for comparing two sets of build
 * options. Expected texts are compared byte for byte, so a change of indentation, key order or
 * final newline fails here.
 */
#include "cli/compile/build_documents.hpp"

#include <gtest/gtest.h>

namespace zarn::cli::compile {
namespace {

TEST(BuildOptions, SortedKeysAndOnlyTheSketchNameCompared) {
    BuildOptions options{{"a.h", "src/b.cpp"},
                         "arduino:avr:uno",
                         {"build.extra_flags=-DX"},
                         {"/d/packages/arduino/hardware/avr/1.8.7"},
                         {"/u/libraries"},
                         "",
                         "/s/blink"};
    const std::string text = build_options_json(options);
    EXPECT_EQ(
        text,
        "{\n  \"additionalFiles\": \"a.h,src/b.cpp\",\n  \"builtInToolsFolders\": \"\",\n  "
        "\"compiler.optimization_flags\": \"\",\n"
        "  \"customBuildProperties\": \"build.extra_flags=-DX\",\n  \"fqbn\": \"arduino:avr:uno\",\n"
        "  \"hardwareFolders\": \"/d/packages/arduino/hardware/avr/1.8.7\",\n  \"otherLibrariesFolders\": "
        "\"/u/libraries\",\n"
        "  \"sketchLocation\": \"/s/blink\"\n}");
    // Only the parent folder changes, so the last path component is still "blink" and the build
    // counts as the same.
    BuildOptions moved = options;
    moved.sketch_location = "/elsewhere/blink";
    EXPECT_TRUE(same_build_options(text, build_options_json(moved)));
    moved.sketch_location = "/s/other";
    EXPECT_FALSE(same_build_options(text, build_options_json(moved)));
    BuildOptions other = options;
    // An empty list is written as "", which differs from "build.extra_flags=-DX" although the
    // sketch is the same.
    other.custom_build_properties.clear();
    EXPECT_FALSE(same_build_options(text, build_options_json(other)));
    EXPECT_FALSE(same_build_options("not json", text));
}

// The keys come out in the order they were set, not sorted, and "a b.c" remains a single argument.
TEST(CompileCommands, RowsHoldDirectoryArgumentsAndFile) {
    EXPECT_EQ(compile_commands_json({{"/b", {"gcc", "-c", "a b.c"}, "/s/a b.c"}}),
              "[\n  {\n    \"directory\": \"/b\",\n    \"arguments\": [\n      \"gcc\",\n      \"-c\",\n     "
              " \"a b.c\"\n"
              "    ],\n    \"file\": \"/s/a b.c\"\n  }\n]\n");
}

}  // namespace
}  // namespace zarn::cli::compile
