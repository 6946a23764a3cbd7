/*
 * Checks each step of prototype generation on small sketches and handwritten ctags rows, so
 * neither ctags nor a preprocessor has to run. merged_main and row build the two inputs, and
 * with_prototypes chains splitting, parsing, planning and inserting to compare whole output texts.
 * The rows name files by path instead of alias, so restore_file_names has no part in the chain.
 * Line numbers in the rows must agree with the source strings, because planning looks the lines up
 * there.
 */
#include "cli/sketch/prototypes.hpp"

#include <gtest/gtest.h>

namespace zarn::cli::sketch {
namespace {

// A merged sketch of one main file; ctags rows are written by hand in its output format.
std::string merged_main(const std::string& source) {
    // The marker is at index 1 of the merged text, so line n of `source` is at index n + 1.
    return "#include <Arduino.h>\n#line 1 \"/s/M/M.ino\"\n" + source + "\n";
}

// `code` goes in as ctags would write it, so a test that has slashes in the code must escape them
// itself.
std::string row(const std::string& name, const std::string& code, const std::string& fields,
                const std::string& file = "/s/M/M.ino") {
    return name + "\t" + file + "\t/^" + code + "$/;\"\t" + fields + "\n";
}

std::string with_prototypes(const std::string& merged, const std::string& ctags_output) {
    // The same `files` serves planning and inserting, as both translate line numbers through it.
    const MergedFiles files = split_merged_files(merged);
    return insert_prototypes(merged, plan_prototypes(parse_ctags_output(ctags_output), files), files);
}

TEST(ParseCtagsOutput, ReadsFieldsAndScopes) {
    const auto tags = parse_ctags_output(
        row("f", "int f(int a) { return a\\/2; }",
            "kind:function\tline:7\tsignature:(int a)\treturntype:int") +
        row("m", "  void m() {}", "kind:function\tline:9\tclass:W\tsignature:()\treturntype:void") +
        "garbage\n");
    // The "garbage" row has no pattern and yields no tag.
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "f");
    EXPECT_EQ(tags[0].file, "/s/M/M.ino");
    // The escaped slash of the row is a plain one again.
    EXPECT_EQ(tags[0].code, "int f(int a) { return a/2; }");
    EXPECT_EQ(tags[0].kind, "function");
    EXPECT_EQ(tags[0].line, 7);
    EXPECT_EQ(tags[0].signature, "(int a)");
    EXPECT_EQ(tags[0].return_type, "int");
    EXPECT_FALSE(tags[0].scoped);
    // The "class:W" field alone makes the tag scoped; the class name is not kept.
    EXPECT_TRUE(tags[1].scoped);
}

TEST(KeepSketchLines, DropsLinesOfIncludedFiles) {
    const MergedFiles files = split_merged_files(merged_main("void setup() {}"));
    // The sketch is left for a header and entered again. "int x;" follows a marker of Arduino.h
    // and must go, while "int y;" follows one of the sketch and stays, along with the flag 2 of
    // its marker.
    const std::string preprocessed =
        "# 1 \"/b/sketch/M.ino.cpp\"\n# 1 \"/core/Arduino.h\" 1\nvoid pinMode();\n"
        "# 1 \"/s/M/M.ino\"\nvoid setup() {}\n# 3 \"/core/Arduino.h\" 2\nint x;\n# 2 \"/s/M/M.ino\" 2\nint "
        "y;\n";
    EXPECT_EQ(keep_sketch_lines(preprocessed, files),
              "# 1 \"/sketch_file_0.ino\"\nvoid setup() {}\n# 2 \"/sketch_file_0.ino\" 2\nint y;\n");
}

TEST(MarkMergedFiles, GivesCtagsTheSketchLinesWithoutThePreprocessor) {
    const std::string merged =
        "#include <Arduino.h>\r\n#line 1 \"/s/M/M.ino\"\r\nvoid setup() {}\r\n#line 1 \"/s/M/b.ino\"\r\nint "
        "y;\r\n";
    // The line ends normalised, as the build merges the files.
    const std::string normalized = normalize_line_ends(merged);
    // The #include line stands before the first marker and belongs to no file, so it is missing
    // from the result. Aliases are numbered in the order in which the files appear.
    const MergedFiles files = split_merged_files(normalized);
    EXPECT_EQ(keep_sketch_lines(mark_merged_files(normalized), files),
              "# 1 \"/sketch_file_0.ino\"\nvoid setup() {}\n# 1 \"/sketch_file_1.ino\"\nint y;\n");
}

TEST(InsertPrototypes, GoesBeforeTheFirstDefinitionWithLineDirectives) {
    const std::string merged = merged_main("int led;\n\nvoid setup() { go(); }\nstatic void go() {}");
    const std::string tags =
        row("led", "int led;", "kind:variable\tline:1") +
        row("setup", "void setup() { go(); }", "kind:function\tline:3\tsignature:()\treturntype:void") +
        row("go", "static void go() {}", "kind:function\tline:4\tsignature:()\treturntype:void");
    EXPECT_EQ(with_prototypes(merged, tags),
              "#include <Arduino.h>\n#line 1 \"/s/M/M.ino\"\nint led;\n\n"
              "#line 3 \"/s/M/M.ino\"\nvoid setup();\n#line 4 \"/s/M/M.ino\"\nstatic void go();\n"
              "#line 3 \"/s/M/M.ino\"\nvoid setup() { go(); }\nstatic void go() {}\n");
}

// Cases the Arduino CLI skips: declared already, default arguments, defined twice, members, a returned
// function pointer that the signature does not show.
TEST(PlanPrototypes, SkipsWhatNeedsNoOrNoValidPrototype) {
    const std::string merged = merged_main(
        "void a();\nvoid a() {}\nvoid b(int x = 1) {}\nvoid c() {}\nvoid c() {}\n"
        "int (*d())(int) { return 0; }\nvoid e() {}");
    const std::string tags =
        row("a", "void a();", "kind:prototype\tline:1\tsignature:()\treturntype:void") +
        row("a", "void a() {}", "kind:function\tline:2\tsignature:()\treturntype:void") +
        row("b", "void b(int x = 1) {}", "kind:function\tline:3\tsignature:(int x = 1)\treturntype:void") +
        row("c", "void c() {}", "kind:function\tline:4\tsignature:()\treturntype:void") +
        row("c", "void c() {}", "kind:function\tline:5\tsignature:()\treturntype:void") +
        row("d", "int (*d())(int) { return 0; }", "kind:function\tline:6\tsignature:()\treturntype:int") +
        row("m", "void m() {}", "kind:function\tline:7\tnamespace:n\tsignature:()\treturntype:void");
    const auto plan = plan_prototypes(parse_ctags_output(tags), split_merged_files(merged));
    ASSERT_EQ(plan.prototypes.size(), 1u);
    EXPECT_EQ(plan.prototypes[0].text, "void c();");
    EXPECT_EQ(plan.prototypes[0].line, 4);
    ASSERT_TRUE(plan.insertion.has_value());
    EXPECT_EQ(plan.insertion->line, 2);
}

TEST(PlanPrototypes, FollowsDefinitionsOverSeveralLines) {
    // Covers a template head on the line above, a return type on the line above with parameters
    // running on below, a template on one line, and a function inside a linkage block.
    const std::string merged = merged_main(
        "template <typename T>\nT biggest(T a, T b) {\n  return a;\n}\n"
        "unsigned long\nsum(int a, // first\n    int b)\n{\n  return a + b;\n}\n"
        "template <class T> T twice(T v) { return v; }\n"
        "extern \"C\" {\nvoid isr() {}\n}");
    const std::string tags =
        row("biggest", "T biggest(T a, T b) {",
            "kind:function\tline:2\tsignature:(T a, T b)\treturntype:template T") +
        row("sum", "sum(int a, \\/\\/ first",
            "kind:function\tline:6\tsignature:(int a, int b)\treturntype:unsigned long") +
        row("twice", "template <class T> T twice(T v) { return v; }",
            "kind:function\tline:11\tsignature:(T v)\treturntype:template T") +
        row("isr", "void isr() {}", "kind:function\tline:13\tsignature:()\treturntype:void");
    const auto plan = plan_prototypes(parse_ctags_output(tags), split_merged_files(merged));
    ASSERT_EQ(plan.prototypes.size(), 4u);
    // The two source lines are joined by a blank, and the blank before ';' is what stood before
    // the cut-off brace.
    EXPECT_EQ(plan.prototypes[0].text, "template <typename T> T biggest(T a, T b) ;");
    EXPECT_EQ(plan.prototypes[0].line, 1);
    EXPECT_EQ(plan.prototypes[1].text, "unsigned long sum(int a, int b);");
    EXPECT_EQ(plan.prototypes[1].line, 5);
    EXPECT_EQ(plan.prototypes[2].text, "template <class T> T twice(T v) ;");
    EXPECT_EQ(plan.prototypes[3].text, "extern \"C\" void isr();");
    ASSERT_TRUE(plan.insertion.has_value());
    EXPECT_EQ(plan.insertion->line, 1);
}

// The Arduino CLI inserts only at a definition of the main file; with none there the prototypes go before the
// first definition in another tab, and the #line after them names that tab.
// A line before the first definition that takes a function's address ("&f", "(f)") needs the
// prototypes, also where the function's name is an operator's; a longer or shorter name is another one.
TEST(InsertPrototypes, GoesBeforeALineThatTakesAFunctionsAddress) {
    // `takes` tells whether the line needs the prototypes before it. "ticker" and "tic" are other
    // identifiers, "(tick, 2)" does not name tick alone in its parentheses, and "tick_count"
    // stands after neither '&' nor '('.
    const struct {
        std::string line;
        bool takes;
    } rows[] = {
        {"void (*handler)() = &tick;", true},
        {"Hook hook(tick);", true},
        {"Hook hook( tick );", true},
        {"bool (*same)(const P&, const P&) = &operator==;", true},
        {"void (*handler)() = &ticker;", false},
        {"Hook hook(tic);", false},
        {"Hook hook(tick, 2);", false},
        {"int tick_count = 0;", false},
    };
    for (const auto& row_case : rows) {
        SCOPED_TRACE(row_case.line);
        const std::string merged = merged_main(row_case.line + "\nvoid tick() {}\nbool operator==(const P& a, const P& b) { return true; }");
        const std::string tags =
            row("user", row_case.line, "kind:variable\tline:1") +
            row("tick", "void tick() {}", "kind:function\tline:2\tsignature:()\treturntype:void") +
            row("operator==", "bool operator==(const P& a, const P& b) { return true; }",
                "kind:function\tline:3\tsignature:(const P& a, const P& b)\treturntype:bool");
        const std::string unit = with_prototypes(merged, tags);
        // The source has "void tick() {}" without a semicolon, so this text can only come from the
        // inserted block.
        const std::size_t block = unit.find("void tick();");
        ASSERT_NE(block, std::string::npos) << unit;
        EXPECT_EQ(block < unit.find(row_case.line), row_case.takes) << unit;
    }
}

TEST(InsertPrototypes, UsesAnotherTabWhenTheMainFileDefinesNothing) {
    const std::string merged =
        "#include <Arduino.h>\n#line 1 \"/s/M/M.ino\"\nint x;\n\n#line 1 \"/s/M/o.ino\"\nvoid setup() {}\n\n";
    const std::string tags =
        row("x", "int x;", "kind:variable\tline:1") +
        row("setup", "void setup() {}", "kind:function\tline:1\tsignature:()\treturntype:void", "/s/M/o.ino");
    EXPECT_EQ(with_prototypes(merged, tags),
              "#include <Arduino.h>\n#line 1 \"/s/M/M.ino\"\nint x;\n\n#line 1 \"/s/M/o.ino\"\n"
              "#line 1 \"/s/M/o.ino\"\nvoid setup();\n#line 1 \"/s/M/o.ino\"\nvoid setup() {}\n\n");
}

// A declared function whose definition starts a line before its name still marks where prototypes go.
TEST(InsertPrototypes, GoesBeforeADeclaredDefinitionOverTwoLines) {
    const std::string merged = merged_main("void setup();\nvoid\nsetup() {}\nvoid loop() {}");
    const std::string tags =
        row("setup", "void setup();", "kind:prototype\tline:1\tsignature:()\treturntype:void") +
        row("setup", "setup() {}", "kind:function\tline:3\tsignature:()\treturntype:void") +
        row("loop", "void loop() {}", "kind:function\tline:4\tsignature:()\treturntype:void");
    EXPECT_EQ(
        with_prototypes(merged, tags),
        "#include <Arduino.h>\n#line 1 \"/s/M/M.ino\"\nvoid setup();\n#line 4 \"/s/M/M.ino\"\nvoid loop();\n"
        "#line 2 \"/s/M/M.ino\"\nvoid\nsetup() {}\nvoid loop() {}\n");
}

TEST(InsertPrototypes, LeavesTheTextWithoutFunctions) {
    // A variable is no candidate, so the plan has neither prototypes nor an insertion point and
    // the text comes back as it was.
    const std::string merged = merged_main("int x;");
    EXPECT_EQ(with_prototypes(merged, row("x", "int x;", "kind:variable\tline:1")), merged);
}

TEST(NormalizeLineEnds, TurnsCarriageReturnsIntoLineFeeds) {
    // Mixes the three kinds of line end; the last CR LF is an empty line of its own and must
    // remain one.
    EXPECT_EQ(normalize_line_ends("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
}

}  // namespace
}  // namespace zarn::cli::sketch
