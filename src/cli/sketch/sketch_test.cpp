/*
 * Exercises the sketch functions end to end: finding a sketch's files, merging its tabs into one
 * source text, writing and copying files, and placing an earlier prototype block in changed code.
 * The loading, writing and copying tests work on real files in a temporary folder made for each
 * test, while the merge and prototype tests work on strings alone. Results are compared as whole
 * lists and whole texts, so the order of files, each newline and each line number is part of what
 * is checked.
 */
#include "cli/sketch/sketch.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::cli::sketch {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// Writes each file below `root`, making its parent folders first, so a name such as "src/x/deep.c"
// needs no setup of its own. A folder without files can't be made this way.
void write_tree(const fs::path& root, std::initializer_list<std::pair<const char*, const char*>> files) {
    for (const auto& [relative, content] : files) {
        fs::create_directories((root / relative).parent_path());
        write_file(root / relative, content);
    }
}

TEST(LoadSketch, CollectsTabsAndSources) {
    const TempDir temp;
    const fs::path folder = temp / "Blink";
    write_tree(folder, {{"Blink.ino", "void setup() {}\n"},
                        {"b.ino", "B"},
                        {"a.pde", "A"},
                        {"util.cpp", ""},
                        {"util.h", ""},
                        {"notes.txt", ""},
                        {".hidden.cpp", ""},
                        {"src/x/deep.c", ""},
                        {"src/x/start.S", ""},
                        {"src/sub.ino", ""},
                        {"extra/helper.h", ""},
                        {"extra/skip.cpp", ""},
                        {".git/y.cpp", ""},
                        {"CVS/z.h", ""}});
    // The link sits in src/x and points to "..", so it leads back to src. A walk that follows
    // links must notice this to come to an end, and the lists below must hold no path through
    // "up".
    fs::create_directory_symlink("..", folder / "src/x/up");

    // The folder, its main file, another tab and the folder with a trailing slash must all load as
    // the same sketch. The folder comes back without the slash, as the comparison with `folder`
    // shows.
    for (const fs::path& given :
         {folder, folder / "Blink.ino", folder / "b.ino", fs::path(folder.string() + "/")}) {
        SCOPED_TRACE(given.string());
        const auto sketch = load_sketch(given);
        ASSERT_TRUE(sketch.has_value()) << sketch.error().message;
        EXPECT_EQ(sketch->folder, folder);
        EXPECT_EQ(sketch->name, "Blink");
        EXPECT_EQ(sketch->main_file, folder / "Blink.ino");
        EXPECT_EQ(sketch->main_source, "void setup() {}\n");
        // The tabs were written with b.ino before a.pde, yet come back sorted by name. Both lists
        // share one order, so index 0 is a.pde with "A" and index 1 is b.ino with "B". The file
        // src/sub.ino is no tab, as it lies below the sketch folder.
        EXPECT_EQ(sketch->other_ino_files, (std::vector<fs::path>{folder / "a.pde", folder / "b.ino"}));
        EXPECT_EQ(sketch->other_ino_sources, (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(sketch->source_files,
                  (std::vector<fs::path>{folder / "src/x/deep.c", folder / "src/x/start.S",
                                         folder / "util.cpp", folder / "util.h"}));
        // This wider list takes in the other folders too, hence both files of extra. The text
        // file, the hidden file and whatever lies in .git or CVS are in neither list, and
        // src/sub.ino isn't either.
        EXPECT_EQ(sketch->additional_files,
                  (std::vector<fs::path>{folder / "extra/helper.h", folder / "extra/skip.cpp",
                                         folder / "src/x/deep.c", folder / "src/x/start.S",
                                         folder / "util.cpp", folder / "util.h"}));
    }
}

// Links are followed, and a folder two links lead to is listed once, by the first of them in name order.
TEST(LoadSketch, ListsAFolderSeveralLinksLeadToOnce) {
    const TempDir temp;
    const fs::path folder = temp / "Lamp";
    write_tree(folder, {{"Lamp.ino", ""}});
    write_tree(temp / "shared", {{"x.cpp", ""}, {"tab.ino", "T"}});
    fs::create_directories(folder / "src");
    fs::create_directory_symlink(temp / "shared", folder / "extra");
    fs::create_directory_symlink(temp / "shared", folder / "src/shared");
    // This link leads to the sketch folder itself, so following it without a check would find
    // Lamp.ino and the other links again and again.
    fs::create_directory_symlink(folder, folder / "src/loop");
    // A link to a single file is followed as well: the tab's source must be the "T" of the file it
    // leads to.
    fs::create_symlink(temp / "shared/tab.ino", folder / "tab.ino");
    const auto sketch = load_sketch(folder);
    ASSERT_TRUE(sketch.has_value()) << sketch.error().message;
    EXPECT_EQ(sketch->other_ino_sources, std::vector<std::string>{"T"});
    // The name "extra" sorts before "src", so x.cpp is listed under extra and the second way to
    // it, through src/shared, adds nothing. That is also why the source list below is empty,
    // although src/shared leads to a .cpp file.
    EXPECT_EQ(sketch->additional_files, std::vector<fs::path>{folder / "extra/x.cpp"});
    EXPECT_TRUE(sketch->source_files.empty());
}

TEST(LoadSketch, RefusesFoldersWithoutOneMainFile) {
    const TempDir temp;
    // "Empty" has a tab but none named after its folder, and "Both" has two files that could each
    // be the main one. "Missing" is never created.
    write_tree(temp.path(), {{"Empty/other.ino", ""}, {"Both/Both.ino", ""}, {"Both/Both.pde", ""}});
    struct Case {
        fs::path path;
        std::string message;
    };
    // The expected main file takes its name from the folder, even when another tab was given:
    // Empty/other.ino is answered with Empty/Empty.ino. With two candidates the message names the
    // .ino file before the .pde file.
    const Case cases[] = {
        {temp / "Empty",
         "Can't open sketch: main file missing from sketch: " + (temp / "Empty/Empty.ino").string()},
        {temp / "Empty/other.ino",
         "Can't open sketch: main file missing from sketch: " + (temp / "Empty/Empty.ino").string()},
        {temp / "Missing/Missing.ino",
         "Can't open sketch: main file missing from sketch: " + (temp / "Missing/Missing.ino").string()},
        {temp / "Both", "Can't open sketch: multiple main sketch files found (" +
                            (temp / "Both/Both.ino").string() + ", " + (temp / "Both/Both.pde").string() +
                            ")"},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.path.string());
        const auto sketch = load_sketch(test_case.path);
        ASSERT_FALSE(sketch.has_value());
        EXPECT_EQ(sketch.error().message, test_case.message);
    }
}

TEST(MergeSketch, IncludesArduinoHeaderOnlyWhenTheMainFileDoesNot) {
    Sketch sketch;
    sketch.main_file = "/s/Main/Main.ino";
    // The quotes in the first name must come out escaped in its #line directive, or the file name
    // there would end early.
    sketch.other_ino_files = {"/s/Main/a \"q\".ino", "/s/Main/b.ino"};
    // One tab ends without a newline and the other with one, to show that the merge adds a newline
    // in both cases.
    sketch.other_ino_sources = {"int a;", "int b;\n"};
    struct Case {
        std::string main_source;
        std::string header;
    };
    // Spaces around the "#" and either kind of quoting still count as the include. A longer header
    // name that starts the same, or an include inside a comment, doesn't count, so the header line
    // is added.
    const Case cases[] = {
        {"void setup() {}", "#include <Arduino.h>\n"},
        {"  #  include \"Arduino.h\"\n", ""},
        {"#include <Arduino.h> // core\n", ""},
        {"#include <ArduinoJson.h>\n", "#include <Arduino.h>\n"},
        {"// #include <Arduino.h>\n", "#include <Arduino.h>\n"},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.main_source);
        sketch.main_source = test_case.main_source;
        // Every source is followed by one more newline, whatever it ends with: "int a;" becomes
        // "int a;\n" and "int b;\n" becomes "int b;\n\n". Each #line starts at 1, so messages
        // count lines as the tab itself does.
        EXPECT_EQ(merge_sketch(sketch), test_case.header + "#line 1 \"/s/Main/Main.ino\"\n" +
                                            test_case.main_source +
                                            "\n#line 1 \"/s/Main/a \\\"q\\\".ino\"\nint a;\n"
                                            "#line 1 \"/s/Main/b.ino\"\nint b;\n\n");
    }
}

TEST(WriteIfChanged, KeepsAnUnchangedFileAndItsTime) {
    const TempDir temp;
    const fs::path file = temp / "sketch/Blink.ino.cpp";
    // Nothing has made the "sketch" folder yet, so the first write must create it.
    ASSERT_TRUE(write_if_changed(file, "one"));
    // The first entry is the access time, left alone, and the second is the modification time, set
    // to 1000 seconds after the epoch. A rewrite would replace that old time with the present one,
    // which makes it visible.
    const timespec old_time[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_time, 0), 0);

    ASSERT_TRUE(write_if_changed(file, "one"));
    // The file clock may count from another epoch than the system clock, so the 1000 seconds are
    // converted before the two are compared.
    EXPECT_EQ(
        fs::last_write_time(file).time_since_epoch(),
        fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1000)).time_since_epoch());

    ASSERT_TRUE(write_if_changed(file, "two"));
    EXPECT_EQ(read_file(file), "two");

    // Content may also come in pieces, which are written one after the other with nothing between
    // them. An empty piece is allowed.
    const std::string_view pieces[] = {"thr", "", "ee"};
    ASSERT_TRUE(write_if_changed(file, pieces));
    EXPECT_EQ(read_file(file), "three");
}

TEST(CopySketchSources, KeepsRelativePathsAndContent) {
    const TempDir temp;
    const fs::path folder = temp / "Main";
    // The "\r\n" ending shows that the copy keeps bytes as they are and doesn't turn line ends
    // into "\n".
    write_tree(folder, {{"Main.ino", ""}, {"util.h", "#define A 1\r\n"}, {"src/lib/x.cpp", "int x;"}});
    const auto sketch = load_sketch(folder);
    ASSERT_TRUE(sketch.has_value());
    ASSERT_TRUE(copy_sketch_sources(*sketch, temp / "build/sketch"));
    EXPECT_EQ(read_file(temp / "build/sketch/util.h"), "#define A 1\r\n");
    EXPECT_EQ(read_file(temp / "build/sketch/src/lib/x.cpp"), "int x;");
    // The copy takes the source files only, so the main file must not turn up beside them.
    EXPECT_FALSE(fs::exists(temp / "build/sketch/Main.ino"));
}

}  // namespace
}  // namespace zarn::cli::sketch

namespace zarn::cli::sketch {
namespace {

// The block is what `unit` has and `merged` lacks. Here it stands between "int x;" and the line of
// setup, and since no line before it moved, its own numbers must come back untouched.
TEST(UnitWithPreviousPrototypes, InsertsThePreviousBlockAtItsLine) {
    const std::string merged =
        "#include <Arduino.h>\n#line 1 \"a.ino\"\nint x;\nvoid setup() {}\nvoid loop() {}\n";
    const std::string block = "#line 4 \"a.ino\"\nvoid setup();\n#line 3 \"a.ino\"\n";
    const std::string unit =
        "#include <Arduino.h>\n#line 1 \"a.ino\"\nint x;\n" + block + "void setup() {}\nvoid loop() {}\n";
    // The line after the block's place is edited, but "int x;" before it is still there and is
    // enough to find the place again.
    const std::string changed =
        "#include <Arduino.h>\n#line 1 \"a.ino\"\nint x;\nvoid setup() { x = 2; }\nvoid loop() {}\nint y;\n";
    EXPECT_EQ(unit_with_previous_prototypes(merged, unit, changed),
              "#include <Arduino.h>\n#line 1 \"a.ino\"\nint x;\n" + block +
                  "void setup() { x = 2; }\nvoid loop() {}\nint y;\n");
    EXPECT_EQ(unit_with_previous_prototypes(merged, merged, changed), changed) << "no prototypes";
    // A unit that isn't the merged text plus a block gives no result, so the caller can tell this
    // from an unchanged text.
    EXPECT_FALSE(unit_with_previous_prototypes(merged, "something else\n", changed));
    EXPECT_FALSE(unit_with_previous_prototypes(merged, unit, "// nothing left\n"))
        << "no line beside the block's place is left";
}

TEST(UnitWithPreviousPrototypes, LinesAddedOrRemovedMoveTheBlockAndTheLinesItPointsTo) {
    const std::string top = "#include <Arduino.h>\n#line 1 \"a.ino\"\n";
    const std::string tail = "#line 1 \"b.ino\"\nint b;\nvoid later() {}\n";
    // Builds the block for given lines of a.ino: where setup and loop are defined, and where the
    // code after the block goes on. The line in b.ino is fixed at 2, because the edits below touch
    // a.ino only and b.ino starts its own count.
    const auto block = [](int setup, int loop, int back) {
        return fmt::format(
            "#line {} \"a.ino\"\nvoid setup();\n#line {} \"a.ino\"\nvoid loop();\n"
            "#line 2 \"b.ino\"\nvoid later();\n#line {} \"a.ino\"\n",
            setup, loop, back);
    };
    const std::string functions = "void setup() {\n}\nvoid loop() {}\n";
    const std::string merged = top + "int x;\n" + functions + tail;
    const std::string unit = top + "int x;\n" + block(2, 4, 2) + functions + tail;
    const std::string longer = "void setup() {\n  x = 1;\n  x = 2;\n}\nvoid loop() {}\n";
    // One include on top moves all three numbers up by one, from 2, 4, 2 to 3, 5, 3, and removing
    // "int x;" moves them down to 1, 3, 1. Two lines more in the body of setup move only loop,
    // from 4 to 6. Both edits together give 3, 7, 3.
    const std::vector<std::tuple<std::string_view, std::string, std::string>> edits{
        {"an include added on top", top + "#include <EEPROM.h>\nint x;\n" + functions + tail,
         top + "#include <EEPROM.h>\nint x;\n" + block(3, 5, 3) + functions + tail},
        {"a line removed on top", top + functions + tail, top + block(1, 3, 1) + functions + tail},
        {"lines added in a body move only what follows", top + "int x;\n" + longer + tail,
         top + "int x;\n" + block(2, 6, 2) + longer + tail},
        {"an include added and a body grown", top + "#include <EEPROM.h>\nint x;\n" + longer + tail,
         top + "#include <EEPROM.h>\nint x;\n" + block(3, 7, 3) + longer + tail},
        {"an include added and a definition's line changed",
         top + "#include <EEPROM.h>\nint x;\nvoid setup() { x = 3;\n}\nvoid loop() {}\n" + tail,
         top + "#include <EEPROM.h>\nint x;\n" + block(3, 5, 3) +
             "void setup() { x = 3;\n}\nvoid loop() {}\n" + tail},
    };
    for (const auto& [edit, changed, expected] : edits) {
        SCOPED_TRACE(edit);
        EXPECT_EQ(unit_with_previous_prototypes(merged, unit, changed), expected);
    }
}

}  // namespace
}  // namespace zarn::cli::sketch
