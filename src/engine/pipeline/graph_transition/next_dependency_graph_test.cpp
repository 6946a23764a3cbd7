/*
 * Checks build_graph_transition_sketch_entry, which turns the compile row of a sketch built with
 * one set of libraries into the row for another set. The fixture lays out a build folder, a core,
 * an old and a new library on disk, and sketch_row makes a well-formed row from them with the
 * include options a test picks. One test compares a rewritten argument list as a whole; the other
 * spoils one part of a good row at a time and expects the exact refusal.
 */
#include "engine/pipeline/graph_transition/next_dependency_graph.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::graph_transition {
namespace {

namespace fs = std::filesystem;

class GraphTransitionSketchEntry : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_tree_file(build() / "sketch/Blink.ino.cpp", "void setup(){}\n");
        testing::write_tree_file(core() / "Arduino.h", "");
        testing::write_tree_file(old_library() / "src/Old.h", "");
        testing::write_tree_file(new_library() / "src/New.h", "");
    }
    // The temp folder is canonicalized first, so the expected paths hold no link even where the
    // system's temp folder is reached through one.
    fs::path build() const { return fs::canonical(m_temp.path()) / "build"; }
    fs::path core() const { return fs::canonical(m_temp.path()) / "core"; }
    fs::path old_library() const { return fs::canonical(m_temp.path()) / "libs/Old"; }
    fs::path new_library() const { return fs::canonical(m_temp.path()) / "libs/New"; }

    // The includes go between the flags and the source. The source argument is relative to the
    // build folder, while the row's file member names it absolutely.
    CompileCommandEntry sketch_row(std::vector<std::string> includes) const {
        std::vector<std::string> arguments = {"avr-g++", "-c", "-Os"};
        arguments.insert(arguments.end(), includes.begin(), includes.end());
        for (const std::string& tail : {std::string("sketch/Blink.ino.cpp"), std::string("-o"),
                                        (build() / "sketch/Blink.ino.cpp.o").string()}) {
            arguments.push_back(tail);
        }
        return {build().string(), std::move(arguments), "", (build() / "sketch/Blink.ino.cpp").string(),
                (build() / "sketch/Blink.ino.cpp.o").string()};
    }

    testing::TempDir m_temp;
};

TEST_F(GraphTransitionSketchEntry, SwapsTheOldLibrariesIncludeOptionsForTheNewOnesBeforeTheSource) {
    // The old library comes as a separate -I and a quoted path relative to the build folder:
    // build/../libs/Old/src is libs/Old/src, so both arguments must go. The new library is already
    // in the row and is passed twice below, yet is expected once.
    const CompileCommandEntry row = sketch_row(
        {"-I" + core().string(), "-I", "\"../libs/Old/src\"", "-I" + new_library().string() + "/src"});
    const auto rewritten =
        build_graph_transition_sketch_entry(row, {old_library()}, {new_library(), new_library()});
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().message;
    const std::vector<std::string> expected = {"avr-g++",
                                               "-c",
                                               "-Os",
                                               "-I" + core().string(),
                                               "-I" + new_library().generic_string() + "/src",
                                               "sketch/Blink.ino.cpp",
                                               "-o",
                                               (build() / "sketch/Blink.ino.cpp.o").string()};
    EXPECT_EQ(rewritten->arguments, expected);
    EXPECT_EQ(rewritten->command, "");
    EXPECT_EQ(rewritten->file, row.file);
}

TEST_F(GraphTransitionSketchEntry, RefusesARowItCannotProveToCompileTheSketch) {
    CompileCommandEntry command_form = sketch_row({});
    // The argument list stays filled, so the command text is the one difference from a plain
    // sketch row.
    command_form.command = "avr-g++ -c sketch/Blink.ino.cpp -o x.o";
    CompileCommandEntry no_output = sketch_row({});
    // Cuts off the last two arguments, -o and its path.
    no_output.arguments.resize(no_output.arguments.size() - 2);
    const std::pair<CompileCommandEntry, std::string> cases[] = {
        {command_form, "graph transition requires an arguments-form sketch CCDB recipe"},
        {no_output, "graph transition sketch recipe has no exact output"},
    };
    for (const auto& [row, message] : cases) {
        const auto rewritten = build_graph_transition_sketch_entry(row, {old_library()}, {new_library()});
        ASSERT_FALSE(rewritten.has_value()) << message;
        EXPECT_EQ(rewritten.error().message, message);
    }
}

}  // namespace
}  // namespace zarn::engine::pipeline::graph_transition
