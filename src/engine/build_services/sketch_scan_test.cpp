/*
 * Pins marker removal, the fingerprint and the include analysis of sketches. Marker cases compare
 * the whole stripped text, because a line is either cleaned up to its ending or left untouched.
 * Scan cases compare the full result where two sketches must count as equal, and single fields
 * where only one property matters. The last test also calls the directive and operand parsers
 * directly, to fix their exact views and the inputs they reject.
 */
#include "engine/build_services/sketch_scan.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::build_services {
namespace {

// Adjacent literals join into one marker, so no blank may slip in between the pieces.
constexpr std::string_view k_begin =
    "/* @zarn-source-begin:v1:"
    "7b22626f756e646172794964223a2262222c22626c6f636b4964223a226b222c22626c6f636b54797065223a2274222c22736563"
    "74"
    "696f6e223a226c6f6f70222c22636f6e666964656e6365223a226578616374227d */";
constexpr std::string_view k_end = "/* @zarn-source-end:v1:62 */";
constexpr std::string_view k_plain = "/* @zarn:v1:6231 */";

TEST(SourceMarkers, OnlyWellFormedTrailingMarkersAreRemoved) {
    struct Case {
        std::string name;
        std::string text;
        std::string stripped;
    };
    const std::string begin(k_begin);
    const std::string end(k_end);
    const std::string plain(k_plain);
    // In the accepted rows the blank before the first marker survives, while the blanks between
    // and after markers go. The other rows differ from a valid trailing marker in one respect
    // each, such as three payload digits instead of an even number, and must come back unchanged.
    for (const Case& row : std::vector<Case>{
             {"one marker", "  digitalWrite(13, HIGH); " + plain + "\n", "  digitalWrite(13, HIGH); \n"},
             {"several markers and CRLF", "x();\t" + begin + "  " + end + " " + plain + " \r\n",
              "x();\t\r\n"},
             {"last line without ending", "x(); " + plain, "x(); "},
             {"marker in the middle", "x(); " + plain + " y();\n", "x(); " + plain + " y();\n"},
             {"marker at line start", plain + "\n", plain + "\n"},
             {"no blank before", "x();" + plain + "\n", "x();" + plain + "\n"},
             {"odd payload", "x(); /* @zarn:v1:623 */\n", "x(); /* @zarn:v1:623 */\n"},
             {"end id with white space", "x(); /* @zarn-source-end:v1:2062 */\n",
              "x(); /* @zarn-source-end:v1:2062 */\n"},
             {"begin with a wrong section", "x(); /* @zarn-source-begin:v1:7b7d */\n",
              "x(); /* @zarn-source-begin:v1:7b7d */\n"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(strip_source_markers(row.text), row.stripped);
    }
}

TEST(PreprocessorScan, FingerprintCoversOnlyDirectiveLines) {
    const std::string sketch = "#include <Servo.h>\n\nvoid setup() {}\n  #define X 1 \\\n    2\n";
    // Three trimmed lines enter the digest: the include, "#define X 1 \" and its continuation "2".
    // The setup line and the empty line do not, so changing the spacing inside a directive here
    // would require a new expected value.
    const PreprocessorDependencyScan scan = preprocessor_dependency_probe(sketch);
    // Computed independently with python3's hashlib.
    EXPECT_EQ(scan.preprocessor_fingerprint,
              "63034ce4521c2efad2deaded78afcc4619df67a7095394b3aa0a6684b5846c25");
    EXPECT_EQ(scan.headers, (std::set<std::string>{"servo.h"}));
    EXPECT_FALSE(scan.synthesis_safe) << "a continued directive";

    // Normalising drops the "./", turns the backslash into a slash and lowers the case.
    const std::string base = "#include \"./Lib\\Foo.h\"\nvoid loop() {}\n";
    const auto plain = preprocessor_dependency_probe(base);
    EXPECT_TRUE(plain.synthesis_safe);
    EXPECT_EQ(plain.headers, (std::set<std::string>{"lib/foo.h"}));
    // The marker and the changed loop body must both vanish, so the whole result is compared, not
    // just the fingerprint.
    EXPECT_EQ(preprocessor_dependency_probe("#include \"./Lib\\Foo.h\" " + std::string(k_plain) +
                                            "\nvoid loop() { x(); }\n"),
              plain);
    EXPECT_NE(preprocessor_dependency_probe("#include \"./Lib\\Foo2.h\"\nvoid loop() {}\n")
                  .preprocessor_fingerprint,
              plain.preprocessor_fingerprint);
}

TEST(PreprocessorScan, UnsafeIncludeGraphs) {
    // Each sketch has its own cause for the cleared flag. The last has a complete operand whose
    // name is empty, and the "//" row fails only because of its final backslash.
    for (const std::string_view sketch :
         {"#ifdef X\n#include <a.h>\n#endif\n", "%:include <a.h>\n", "#include HEADER\n", "#include <a.h\n",
          "#include_next <a.h>\n", "int x; /* note */\n", "auto s = R\"(x)\";\n", "int x; // tail \\\n",
          "# include \"\"\n"}) {
        SCOPED_TRACE(sketch);
        EXPECT_FALSE(preprocessor_dependency_probe(sketch).synthesis_safe);
    }
    // The digraph clears the flag, yet its header is still collected.
    EXPECT_EQ(preprocessor_dependency_probe("%:  include <a.h>\n").headers, (std::set<std::string>{"a.h"}));
    using Directive = std::pair<std::string_view, std::string_view>;
    // The space after the operand is kept; only the blanks before the name and before the operand
    // are dropped.
    EXPECT_EQ(parse_preprocessor_directive("  #  define  X 1 "), (Directive{"define", "X 1 "}));
    // A comment closed on the line is white space, around the "#" and the name alike.
    EXPECT_EQ(parse_preprocessor_directive("/* a */ # /* b */ include /* c */ <x.h> /* d */"),
              (Directive{"include", "<x.h> /* d */"}));
    EXPECT_FALSE(parse_preprocessor_directive("#  "));
    EXPECT_FALSE(parse_preprocessor_directive("x #define"));
    // With the comment left open, nothing on the line counts as a directive.
    EXPECT_FALSE(parse_preprocessor_directive("/* open # include <x.h>"));
    EXPECT_EQ(include_operand("<a/b.h> tail"), (IncludeOperand{"a/b.h", false}));
    EXPECT_EQ(include_operand("\"b.h\""), (IncludeOperand{"b.h", true}));
    // The first has no delimiter, the next two never close, and the empty text has nothing to
    // open.
    for (const std::string_view computed : {"HEADER", "<a.h", "\"b.h", ""}) {
        EXPECT_FALSE(include_operand(computed)) << computed;
    }
}

}  // namespace
}  // namespace zarn::engine::build_services
