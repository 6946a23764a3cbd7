/*
 * Checks command splitting, row interpretation and the dependency probe, mostly with tables of
 * inputs and exact results. Most paths in the tables need not exist, because the lenient canonical
 * form falls back to the path's own text. Two tests use real folders: one for the sketch folder
 * comparison, and one that runs avr-g++ with the rewritten command and reads the make rule it
 * writes.
 */
#include "engine/build_services/compile_rows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;
using Tokens = std::vector<std::string>;

// The parameters are not in the order of the struct's fields: the command comes last here so that
// it can be left out, but third in the entry. Passing them on in the wrong order would still
// compile where both are strings.
CompileCommandEntry row(std::string directory, Tokens arguments, std::string file, std::string command = "") {
    return CompileCommandEntry{
        std::move(directory), std::move(arguments), std::move(command), std::move(file), {}};
}

TEST(CompilerRecipeTokenizer, QuotesGroupAndOnlyDefineValuesKeepThem) {
    struct Case {
        std::string_view text;
        Tokens tokens;
    };
    // The second text is written as two literals because a hex escape takes in all hex digits that
    // follow, and the "c" would become part of "\xA0". It shows a tab, vertical tab, form feed and
    // no-break space separating words. In the third, quotes in mid-token group without splitting,
    // and the bare '' yields nothing.
    for (const Case& row : std::initializer_list<Case>{
             {R"("/opt/my tools/avr-g++" -c -DNAME="a b" -DX='y' "src.cpp")",
              {"/opt/my tools/avr-g++", "-c", "-DNAME=\"a b\"", "-DX='y'", "src.cpp"}},
             {"a\t\v\fb\xC2\xA0"
              "c",
              {"a", "b", "c"}},
             {R"(-I"inc dir"/sub '')", {"-Iinc dir/sub"}},
             {R"(-D"NAME=1" x\y)", {"-DNAME=1", "x\\y"}}}) {
        SCOPED_TRACE(row.text);
        const auto tokens = tokenize_compiler_recipe(row.text);
        ASSERT_TRUE(tokens) << tokens.error().message;
        EXPECT_EQ(*tokens, row.tokens);
    }
    // Each text fails at a different stage: the line feed before splitting starts, the open quote
    // after it, and the empty quotes because no token is left.
    for (const auto& [text, message] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"gcc\n-c", "compiler recipe contains a control/newline character"},
             {"gcc \"x", "compiler recipe contains an unterminated quote"},
             {" '' \"\" ", "compiler recipe expands to no tokens"}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tokenize_compiler_recipe(text).error().message, message);
    }
}

TEST(CommandLineSplitter, QuotesGroupAndOuterPairsAreUnwrapped) {
    struct Case {
        std::string_view text;
        Tokens tokens;
    };
    for (const Case& row :
         std::initializer_list<Case>{{R"(gcc "a b" c""d "" e)", {"gcc", "a b", "cd", "e"}},
                                     {R"(x "''")", {"x", ""}},
                                     {R"(-I\"a b" c)", {"-I\\a b", "c"}},
                                     {R"('-DV=\"1\"')", {"-DV=\"1\""}},
                                     {"a\u2003b\tc\n\"open end", {"a", "b", "c", "open end"}}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(split_command_line(row.text), row.tokens);
    }
}

TEST(CompileRows, ArgumentsAndOutputObject) {
    struct Case {
        std::string name;
        CompileCommandEntry entry;
        Tokens arguments;
        std::optional<fs::path> object;
    };
    // In the first row both forms name an object, and x.o shows that the vector is used. The last
    // two rows hold nested quotes in opposite order: the vector returns them unchanged, and quotes
    // are removed just for the object path, where double quotes inside single ones survive.
    for (const Case& row_case :
         std::vector<Case>{{"arguments win over command",
                            row("/b", {"gcc", "-o", "x.o"}, "x.c", "cc -o y.o"),
                            {"gcc", "-o", "x.o"},
                            fs::path("/b/x.o")},
                           {"command split",
                            row("/b", {}, "x.c", "cc -c x.c -o '/abs/y.o'"),
                            {"cc", "-c", "x.c", "-o", "/abs/y.o"},
                            fs::path("/abs/y.o")},
                           {"blank command", row("/b", {}, "x.c", " \t"), {}, std::nullopt},
                           {"-o last", row("/b", {"gcc", "-o"}, "x.c"), {"gcc", "-o"}, std::nullopt},
                           {"joined -o is not an output",
                            row("/b", {"gcc", "-ox.o"}, "x.c"),
                            {"gcc", "-ox.o"},
                            std::nullopt},
                           {"single quotes inside double",
                            row("", {"gcc", "-o", "\"'y.o'\""}, "x.c"),
                            {"gcc", "-o", "\"'y.o'\""},
                            fs::path("y.o")},
                           {"double quotes inside single keep",
                            row("/b", {"gcc", "-o", "'\"y.o\"'"}, "x.c"),
                            {"gcc", "-o", "'\"y.o\"'"},
                            fs::path("/b/\"y.o\"")}}) {
        SCOPED_TRACE(row_case.name);
        EXPECT_EQ(ccdb_entry_arguments(row_case.entry), row_case.arguments);
        EXPECT_EQ(ccdb_entry_output_path(row_case.entry), row_case.object);
    }
}

TEST(CompileRows, OnlyCppOnlyFlagsAreDroppedForC) {
    for (const std::string_view flag : {"-std=c++11", "-std=gnu++17", "-std=c++", "-fno-rtti", "-fpermissive",
                                        "-fno-exceptions", "-felide-constructors"}) {
        EXPECT_FALSE(keep_c_compatible_flag(flag)) << flag;
    }
    // Near misses must be kept: the C standards, a flag that merely begins like a listed one,
    // "-std=gnu+" with a single plus, and the empty string.
    for (const std::string_view flag : {"-std=gnu11", "-std=c11", "-fno-rtti-data", "-std=gnu+", "-Os", ""}) {
        EXPECT_TRUE(keep_c_compatible_flag(flag)) << flag;
    }
}

TEST(CompileRows, SketchUnitRowsAreRecognisedByTheirFolders) {
    // The third row has one folder between "build" and "sketch" and passes; the fourth has two and
    // fails. The Windows path passes in spite of its backslashes and capitals. In the last row
    // "sketch" is the first piece, so there is no "build" before it.
    for (const auto& [directory, file, sketch] :
         std::initializer_list<std::tuple<std::string, std::string, bool>>{
             {"/tmp/build", "sketch/Blink.ino.cpp", true},
             {"", "C:\\Users\\u\\BUILD\\sketch\\Blink.INO.cpp", true},
             {"/b/build/x", "sketch/a.ino.cpp", true},
             {"/b/build/x/y", "sketch/a.ino.cpp", false},
             {"/b/out", "sketch/a.ino.cpp", false},
             {"/b/build", "core/a.ino.cpp", false},
             {"", "sketch/a.ino.cpp", false}}) {
        SCOPED_TRACE(directory + " " + file);
        EXPECT_EQ(is_sketch_unit_entry(row(directory, {}, file)), sketch);
    }
    TempDir temp;
    // The folder is created but the unit is not, as the check compares the parent folders and the
    // file name without needing the file.
    fs::create_directories(temp / "build" / "sketch");
    EXPECT_TRUE(
        is_build_sketch_unit_entry(row((temp / "build").string(), {}, "sketch/a.ino.cpp"), temp / "build"));
    EXPECT_FALSE(
        is_build_sketch_unit_entry(row((temp / "build").string(), {}, "sketch/a.cpp"), temp / "build"));
    EXPECT_EQ(resolve_entry_path(row("/d", {}, " \"'x.cpp'\" ")), fs::path("/d/x.cpp"));
}

// The row mixes the forms that have to go: "-c" and "-MMD" alone, "-MFold.d" joined, and "-o" with
// a separate value. The debug, size and chip options must survive, because the chip option affects
// which headers and macros the compiler uses.
TEST(DependencyProbe, RealCompilerWritesTheMakeRuleOfTheUnit) {
    ZARN_REQUIRE_TOOL("avr-g++");
    TempDir temp;
    write_tree_file(temp / "src" / "inc" / "local.h", "#define LOCAL 1\n");
    write_tree_file(temp / "src" / "main.cpp",
                    "#include \"inc/local.h\"\n#include <stdint.h>\nint main() { return LOCAL; }\n");
    const fs::path object = temp / "build" / "main.cpp.o";
    fs::create_directories(object.parent_path());
    const CompileCommandEntry entry = row((temp / "src").string(),
                                          {"avr-g++", "-c", "-g", "-Os", "-MMD", "-MFold.d",
                                           "-mmcu=atmega328p", "main.cpp", "-o", object.string()},
                                          "main.cpp");
    const auto depfile = dependency_probe_temp_path(object.string() + ".d");
    ASSERT_TRUE(depfile) << depfile.error().message;
    EXPECT_EQ(depfile->parent_path(), object.parent_path());
    // The target ends in "main.cpp.o.d", so the temporary name is that with a dot in front and the
    // probe suffix after it.
    EXPECT_TRUE(depfile->filename().string().starts_with(".main.cpp.o.d.zarn-dependency-probe-"));

    const auto command = check_dependency_probe_command(entry, *depfile, object);
    ASSERT_TRUE(command) << command.error().message;
    EXPECT_EQ(*command, (Tokens{"avr-g++", "-g", "-Os", "-mmcu=atmega328p", "main.cpp", "-M", "-MF",
                                depfile->string(), "-MT", object.string()}));
    // The first token is the program and the rest are its arguments, passed as a list with no
    // further splitting.
    auto run = platform::process::make_command(command->front(), {command->begin() + 1, command->end()});
    // The source is given as "main.cpp", so the compiler has to run in the row's directory to find
    // it.
    run.working_directory = temp / "src";
    const auto output = run_managed_subprocess(run, nullptr);
    ASSERT_TRUE(output) << output.error().message;
    ASSERT_EQ(output->status, 0) << output->stderr_bytes;
    EXPECT_FALSE(fs::exists(object)) << "a dependency probe compiles nothing";
    const std::string rule = testing::read_file(*depfile);
    // The target comes from the "-MT" value, and the source appears as it was written on the
    // command line.
    EXPECT_TRUE(rule.starts_with(object.string() + ": main.cpp")) << rule;
    EXPECT_NE(rule.find("inc/local.h"), std::string::npos) << rule;
    // System headers are listed too, because the probe uses "-M" and not "-MM", which leaves them
    // out.
    EXPECT_NE(rule.find("/stdint.h"), std::string::npos) << rule;
}

TEST(DependencyProbe, RefusesRowsItCannotProve) {
    const fs::path depfile = "/b/.x.d.tmp";
    const fs::path target = "/b/x.o";
    struct Case {
        std::string name;
        CompileCommandEntry entry;
        std::string message;
    };
    // In the row named "source only as an option" the text of the argument equals the file name,
    // but the leading dash makes it an option and it is not resolved to a path. In the row before
    // it, "b.cpp" resolves to /s/b.cpp, which differs from /s/a.cpp, and the "-o" value has
    // already been removed. The unterminated quote shows the tokenizer's own message passed on
    // unchanged.
    for (const Case& row_case :
         std::vector<Case>{{"shell command", row("/s", {}, "a.cpp", "gcc -c a.cpp > log"),
                            "dependency probe requires a directly executable compiler command: a.cpp"},
                           {"blank command", row("/s", {}, "a.cpp", "  "),
                            "dependency probe requires a directly executable compiler command: a.cpp"},
                           {"compiler alone", row("/s", {"gcc"}, "a.cpp"),
                            "dependency probe compiler command is incomplete: a.cpp"},
                           {"dangling -MF", row("/s", {"gcc", "a.cpp", "-MF"}, "a.cpp"),
                            "dependency probe found an incomplete -MF option in a.cpp"},
                           {"source missing", row("/s", {"gcc", "-c", "b.cpp", "-o", "a.o"}, "a.cpp"),
                            "dependency probe could not prove the compiler source argument: /s/a.cpp"},
                           {"source only as an option", row("/s", {"gcc", "-include", "-a.cpp"}, "-a.cpp"),
                            "dependency probe could not prove the compiler source argument: /s/-a.cpp"},
                           {"unterminated quote", row("/s", {}, "a.cpp", "gcc 'a.cpp"),
                            "compiler recipe contains an unterminated quote"}}) {
        SCOPED_TRACE(row_case.name);
        const auto command = check_dependency_probe_command(row_case.entry, depfile, target);
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error().message, row_case.message);
    }
    // The command form is tokenized; the source may be written relative or absolute.
    EXPECT_EQ(*check_dependency_probe_command(row("/s", {}, "a.cpp", "gcc -c \"/s/a.cpp\" -o a.o"), depfile,
                                              target),
              (Tokens{"gcc", "/s/a.cpp", "-M", "-MF", "/b/.x.d.tmp", "-MT", "/b/x.o"}));
    // A bare file name has no parent folder in which to place the temporary file.
    EXPECT_FALSE(dependency_probe_temp_path("x.o"));
    // The second "-o" is the last argument and has no value, so just position 1 is reported.
    EXPECT_EQ(output_option_positions({"gcc", "-o", "a", "-o"}), (std::vector<std::size_t>{1}));
}

}  // namespace
}  // namespace zarn::engine::build_services
