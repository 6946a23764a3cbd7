/*
 * Checks the making and verifying of rows on a temporary build folder with one sketch, one C and
 * one assembly row as templates. The compilers these rows name are not run: only tokens, paths and
 * files on disk count, so object files are written by hand where a test needs them. Argument lists
 * and error messages are compared in full, so token order and wording are part of what is checked.
 */
#include "engine/fast_relink/ccdb_rewrite.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;
using Tokens = std::vector<std::string>;

// A build folder with the rows the Arduino CLI writes for a sketch, one core C file and one core .S file.
struct BuildFixture {
    // Has to stay first: members are initialized in declaration order, and `build` and `core` are
    // made from it.
    TempDir dir;
    fs::path build = dir / "build";
    fs::path core = dir / "core";
    // The fields are directory, arguments, command, file and output. Output is left unset, so the
    // object has to be read from "-o".
    CompileCommandEntry sketch{
        build.string(),
        {"/t/avr-g++", "-c", "-Os", "-std=gnu++11", "-fno-exceptions", "-fpermissive", "-fno-rtti",
         "-felide-constructors", "-I/t/core", (build / "sketch/S.ino.cpp").string(), "-o",
         (build / "sketch/S.ino.cpp.o").string()},
        "",
        (build / "sketch/S.ino.cpp").string(),
        std::nullopt};
    CompileCommandEntry c_row{build.string(),
                              {"/t/avr-gcc", "-c", "-Os", "-std=gnu11", (core / "wiring.c").string(), "-o",
                               (build / "core/wiring.c.o").string()},
                              "",
                              (core / "wiring.c").string(),
                              std::nullopt};
    // Carries a "-x" of its own, so rows made from it show that the new one is added after it.
    CompileCommandEntry asm_row{build.string(),
                                {"/t/avr-gcc", "-c", "-x", "assembler-with-cpp", (core / "pulse.S").string(),
                                 "-o", (build / "core/pulse.S.o").string()},
                                "",
                                (core / "pulse.S").string(),
                                std::nullopt};

    BuildFixture() {
        // The sources are real files because the scan records a canonical path only for sources
        // that exist.
        write_tree_file(build / "sketch/S.ino.cpp", "");
        write_tree_file(core / "wiring.c", "");
        write_tree_file(core / "pulse.S", "");
    }
    // Returns copies, so a test can append rows without changing the fixture.
    std::vector<CompileCommandEntry> rows() const { return {sketch, c_row, asm_row}; }
};

TEST(RewriteCcdb, SynthesizesProvenRowsPerLanguageAndLayout) {
    BuildFixture fixture;
    const fs::path alpha = fixture.dir / "Alpha";
    write_tree_file(alpha / "library.properties", "name=Alpha\n");
    // Covers one file per recipe: C, preprocessed and plain assembly, and C++ two folders down.
    // The header must not get a row.
    for (const char* name : {"src/x.c", "src/y.S", "src/low.s", "src/sub/deeper/z.cpp", "src/a.h"}) {
        write_tree_file(alpha / name, "");
    }
    const fs::path beta = fixture.dir / "Beta";
    // Beta has no src folder, so its source is found at the top level.
    write_tree_file(beta / "b.cpp", "");
    // The rewrite gives canonical source paths, and the temporary folder may itself be reached
    // through a link.
    const fs::path alpha_src = fs::canonical(alpha / "src");
    std::vector<CompileCommandEntry> rows = fixture.rows();
    // `file` marks low.s as compiled although the arguments name x.s, so it gets no new row. It is
    // also the only .s row, and low.s needs such a template because the template is chosen before
    // known sources are skipped.
    rows.push_back({fixture.build.string(),
                    {"/t/avr-gcc", "-c", "x.s", "-o", "low.o"},
                    "",
                    (alpha_src / "low.s").string(),
                    {}});

    // Alpha is passed by its src folder, so objects go below libraries/Alpha without a "src"
    // level.
    const auto added = rewrite_ccdb_for_fast_relink(fixture.build, {alpha / "src", beta}, rows,
                                                    fixture.sketch, ObjectFolders::create);
    ASSERT_TRUE(added) << added.error().message;
    const std::string b = fixture.build.string();
    const std::string beta_dir = fs::canonical(beta).string();
    // Each new row gets both options, whichever library its source belongs to.
    const Tokens includes{"-I" + alpha_src.string(), "-I" + beta_dir};
    // z.cpp, x.c and y.S from Alpha, then b.cpp from Beta; a.h and low.s are left out. "sub" sorts
    // before "x.c", so z.cpp is row 0.
    ASSERT_EQ(added->size(), 4u);
    // Sources come in path order; "-x" stands directly before the source, after the include options.
    Tokens c_expected{"/t/avr-gcc", "-c", "-Os", "-std=gnu11"};
    c_expected.insert(c_expected.end(), includes.begin(), includes.end());
    c_expected.insert(c_expected.end(),
                      {"-x", "c", (alpha_src / "x.c").string(), "-o", b + "/libraries/Alpha/x.c.o"});
    EXPECT_EQ((*added)[1].arguments, c_expected);
    // The template's own "-x" stays in front, and the new one follows the include options.
    Tokens s_expected{"/t/avr-gcc", "-c", "-x", "assembler-with-cpp"};
    s_expected.insert(s_expected.end(), includes.begin(), includes.end());
    s_expected.insert(s_expected.end(), {"-x", "assembler-with-cpp", (alpha_src / "y.S").string(), "-o",
                                         b + "/libraries/Alpha/y.S.o"});
    EXPECT_EQ((*added)[2].arguments, s_expected);
    // The C++ row keeps the flags of the sketch and gets no "-x".
    Tokens cpp_expected{"/t/avr-g++",      "-c",           "-Os",       "-std=gnu++11",
                        "-fno-exceptions", "-fpermissive", "-fno-rtti", "-felide-constructors",
                        "-I/t/core"};
    cpp_expected.insert(cpp_expected.end(), includes.begin(), includes.end());
    cpp_expected.insert(cpp_expected.end(), {(alpha_src / "sub/deeper/z.cpp").string(), "-o",
                                             b + "/libraries/Alpha/sub/deeper/z.cpp.o"});
    EXPECT_EQ((*added)[0].arguments, cpp_expected);
    EXPECT_EQ((*added)[3].output, b + "/libraries/Beta/b.cpp.o");
    EXPECT_EQ((*added)[3].file, beta_dir + "/b.cpp");
    EXPECT_EQ((*added)[3].command, "");
    EXPECT_EQ((*added)[3].directory, b);
    EXPECT_TRUE(fs::is_directory(fixture.build / "libraries/Alpha/sub/deeper"));

    // Everything compiled already: nothing added, no folder made.
    std::vector<CompileCommandEntry> all = rows;
    all.insert(all.end(), added->begin(), added->end());
    // Cleared so that a folder made by the second run would show. Known sources are skipped before
    // their object folder is created.
    fs::remove_all(fixture.build / "libraries");
    const auto again = rewrite_ccdb_for_fast_relink(fixture.build, {alpha / "src", beta}, all, fixture.sketch,
                                                    ObjectFolders::create);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again->empty());
    EXPECT_FALSE(fs::exists(fixture.build / "libraries"));
}

TEST(RewriteCcdb, UnprovableTemplatesAndCollisionsAreRefused) {
    BuildFixture fixture;
    const fs::path lib = fixture.dir / "Lib";
    write_tree_file(lib / "library.properties", "name=Lib\n");
    write_tree_file(lib / "src/m.cpp", "");
    const std::string source = (fs::canonical(lib / "src") / "m.cpp").string();
    const std::string sketch_unit = (fixture.build / "sketch/S.ino.cpp").string();
    // The fixture's sketch row with other arguments. With empty arguments the rewrite falls back
    // on `command`, which is how the shell case gets in.
    auto sketch_with = [&](Tokens arguments, std::string command = "") {
        CompileCommandEntry row = fixture.sketch;
        row.arguments = std::move(arguments);
        row.command = std::move(command);
        return row;
    };
    // `rows` is the existing database and `sketch` the template for m.cpp, so a case can break
    // either one.
    struct Case {
        std::vector<CompileCommandEntry> rows;
        CompileCommandEntry sketch;
        std::string message;
    };
    const std::string o = (fixture.build / "sketch/S.ino.cpp.o").string();
    // The relative "sketch/S.ino.cpp" resolves to the same file as the absolute path, hence two
    // matches. An "-o" at the end has no value and counts as none. The missing response file is
    // reported for the sketch source, because the template is checked before anything is replaced.
    // The last two cases differ in who claims the object twice: two existing rows, or an existing
    // row and the new one.
    for (const Case& each : std::vector<Case>{
             {{},
              sketch_with({"g++", sketch_unit, "sketch/S.ino.cpp", "-o", o}),
              "Fast Relink cannot prove the source argument to replace for " + source + " (matches=2)"},
             {{},
              sketch_with({"g++", sketch_unit, "-o", o, "-o", o}),
              "Fast Relink cannot prove the -o output to replace for " + source + " (matches=2)"},
             {{},
              sketch_with({"g++", sketch_unit, "-o"}),
              "Fast Relink cannot prove the -o output to replace for " + source + " (matches=0)"},
             {{},
              sketch_with({}, "g++ -c " + sketch_unit + " -o " + o + " > log"),
              "Fast Relink cannot safely rewrite a shell compiler command for " + source},
             {{},
              sketch_with({"g++", sketch_unit, "-o", o, "@missing.rsp"}),
              "Fast Relink response-file evidence is not reproducible for " + sketch_unit +
                  ": CCDB response-file evidence is missing"},
             {{fixture.c_row,
               {fixture.build.string(),
                {"cc", "y.c", "-o", (fixture.build / "core/wiring.c.o").string()},
                "",
                "y.c",
                {}}},
              fixture.sketch,
              "existing CCDB maps multiple sources to one object path " +
                  (fixture.build / "core/wiring.c.o").string()},
             {{{fixture.build.string(),
                {"cc", "q.cpp", "-o", (fixture.build / "libraries/Lib/src/m.cpp.o").string()},
                "",
                "q.cpp",
                {}}},
              fixture.sketch,
              "Fast Relink object-path collision: " + (fixture.build / "q.cpp").string() + " and " + source +
                  " both map to " + (fixture.build / "libraries/Lib/src/m.cpp.o").string()}}) {
        SCOPED_TRACE(each.message);
        // Nothing is created on disk with `leave`, so the cases cannot influence each other. The
        // root is Lib itself here, so the object path keeps its "src" level.
        const auto added =
            rewrite_ccdb_for_fast_relink(fixture.build, {lib}, each.rows, each.sketch, ObjectFolders::leave);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message, each.message);
    }

    write_tree_file(lib / "src/n.c", "");
    write_tree_file(lib / "src/p.S", "");
    const std::string c_source = (fs::canonical(lib / "src") / "n.c").string();
    // Sources come in the order m.cpp, n.c, p.S. The first case gets past m.cpp with the sketch
    // row and stops at the C file; the second has a C row and stops at the assembly file, for
    // which the l.s row does not serve because its extension is written differently.
    for (const auto& [rows, message] : std::vector<std::pair<std::vector<CompileCommandEntry>, std::string>>{
             {{fixture.sketch}, "Fast Relink requires a board-native C recipe for " + c_source},
             {{fixture.sketch,
               fixture.c_row,
               {fixture.build.string(), {"cc", "l.s", "-o", "l.o"}, "", "l.s", {}}},
              "Fast Relink requires a board-native assembly recipe for " +
                  (fs::canonical(lib / "src") / "p.S").string()}}) {
        SCOPED_TRACE(message);
        const auto added =
            rewrite_ccdb_for_fast_relink(fixture.build, {lib}, rows, fixture.sketch, ObjectFolders::leave);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message, message);
    }
}

TEST(RewriteCcdb, LibraryFolderNamesSkipSrcAndLibButKeepOtherCase) {
    BuildFixture fixture;
    write_tree_file(fixture.dir / "Alpha/src/a.cpp", "");
    write_tree_file(fixture.dir / "Beta/lib/b.cpp", "");
    write_tree_file(fixture.dir / "Gamma/Src/c.cpp", "");
    // The first two roots end in a name that is replaced by the parent folder's, while "Src"
    // counts as a name of its own.
    const auto added = rewrite_ccdb_for_fast_relink(
        fixture.build, {fixture.dir / "Alpha/src", fixture.dir / "Beta/lib", fixture.dir / "Gamma/Src"},
        fixture.rows(), fixture.sketch, ObjectFolders::leave);
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_EQ(added->size(), 3u);
    const std::string libraries = (fixture.build / "libraries").string();
    EXPECT_EQ((*added)[0].output, libraries + "/Alpha/a.cpp.o");
    EXPECT_EQ((*added)[1].output, libraries + "/Beta/b.cpp.o");
    // The object lies below "Src", and Gamma does not appear.
    EXPECT_EQ((*added)[2].output, libraries + "/Src/c.cpp.o");
}

TEST(VerifyRelinkCommands, WrongObjectsAndMissingOutputsAreNamed) {
    BuildFixture fixture;
    const fs::path source = fixture.core / "wiring.c";
    const fs::path object = fixture.build / "core/wiring.c.o";
    EXPECT_TRUE(verify_synthesized_relink_command(fixture.c_row, source, object));
    // The source still matches, so the object is the one thing that can fail.
    const auto wrong = verify_synthesized_relink_command(fixture.c_row, source, fixture.build / "other.o");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Fast Relink synthesized command targets the wrong object for " +
                                         source.string() + ": expected " +
                                         (fixture.build / "other.o").string() + ", got " + object.string());
    // The row's own tokens still name one source and one object, so the first checks pass. Only
    // expanding the response file, found through the row's directory, brings up pulse.S as a
    // second input.
    write_tree_file(fixture.build / "two.rsp", fixture.core.string() + "/pulse.S");
    CompileCommandEntry hidden = fixture.c_row;
    hidden.arguments.push_back("@two.rsp");
    const auto two = verify_synthesized_relink_command(hidden, source, object);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().message,
              "Fast Relink expanded command does not contain exactly one proven source argument for " +
                  source.string() + " (source_inputs=2)");

    CompileCommandEntry compiled = fixture.c_row;
    // Nothing has been compiled yet, so the object is missing.
    EXPECT_FALSE(verify_compiled_dependency_objects({compiled}));
    // Makes a folder at the object's own path: something exists there, but it is not a regular
    // file.
    fs::create_directories(object);
    const auto folder = verify_compiled_dependency_objects({compiled});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message,
              "dependency compiler reported success but expected regular object is missing: " +
                  object.string() + " (source " + source.string() + ")");
    // The folder has to go before a file can be written under the same name.
    fs::remove(object);
    write_tree_file(object, "obj");
    EXPECT_TRUE(verify_compiled_dependency_objects({compiled}));
}

}  // namespace
}  // namespace zarn::engine::fast_relink
