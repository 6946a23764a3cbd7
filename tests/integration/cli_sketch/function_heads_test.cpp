// The tags of an edit's plain function heads, told from their text, against those arduino-ctags gives the same
// edited lines: the unit each makes of the edit is the same, byte for byte.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/split.hpp"
#include "cli/sketch/body_edit.hpp"
#include "cli/sketch/sketch.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::sketch {
namespace {

using zarn::testing::TempDir;

const std::string k_sketch =
    "#include <Arduino.h>\n#line 1 \"/s/heads/heads.ino\"\nint total = 0;\nvoid setup() {\n  total = 1;\n}\n"
    "void loop() {\n  total += 2;\n}\n#line 1 \"/s/heads/tab.ino\"\nint other() {\n  return 1;\n}\n";
// Both ends must stand in k_sketch exactly as written here, since replaced() searches for them.
// Each occurs there once, so the first match is the wanted one. Text put after k_main_end still
// lies before tab.ino's #line directive and so belongs to heads.ino.
constexpr std::string_view k_main_end = "  total += 2;\n}\n";
constexpr std::string_view k_tab_end = "  return 1;\n}\n";

// Changes the first occurrence only. When the text to replace is missing, the test is marked as
// failed and the text comes back unchanged, because std::string::replace would throw if it were
// given npos as its position.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string result(text);
    const std::size_t at = result.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? result : result.replace(at, from.size(), to);
}

// Writes one line per tag with the fields in a fixed order, so a failed comparison prints both
// lists readably. The order of the tags counts too: the same tags in another order make a
// different text.
std::string described(const std::vector<CtagsTag>& tags) {
    std::string text;
    for (const CtagsTag& tag : tags) {
        text += tag.name + "|" + tag.file + "|" + tag.code + "|" + tag.kind + "|" + std::to_string(tag.line) + "|" +
                tag.signature + "|" + tag.return_type + "|" + (tag.scoped ? "scoped" : "") + "\n";
    }
    return text;
}

// Each row is applied to k_sketch and read twice, once by arduino-ctags and once from the text
// alone. A plain row must give equal function tags and equal units; a row that is not plain only
// has to be recognised as such.
TEST(FunctionHeads, PlainHeadsTellTheTagsArduinoCtagsGivesTheirLines) {
    ZARN_REQUIRE_TOOL("arduino-ctags");
    const TempDir work;
    // The unit of the unedited sketch is built once and is the base every row's edit is worked
    // into. Here mark_merged_files supplies the second argument, where a compile would pass the
    // preprocessor's output, so no compiler is needed.
    const auto unit = add_prototypes(k_sketch, mark_merged_files(k_sketch), "arduino-ctags", work / "sketch.cpp");
    ASSERT_TRUE(unit) << unit.error().message;
    // Repeats the replaced text in front of the new functions, so the edit only adds lines after
    // loop() and removes nothing.
    const auto at_main_end = [](std::string_view functions) { return std::pair(k_main_end, std::string(k_main_end) + std::string(functions)); };
    // Each of the 300 letters becomes "1 + ", which is 4 characters, so the sum alone takes 1200
    // characters on a single line.
    const std::string long_body = "int longline() { return " + text::replace_all(std::string(300, 'x'), "x", "1 + ") + "1; }\n";
    const struct {
        const char* name;
        std::pair<std::string_view, std::string> edit;  // the text replaced, and by what
        // Whether function_edit is expected to find heads it can read from the text. It is checked
        // in both directions, so a head that wrongly counts as plain fails just as one that is
        // wrongly turned down.
        bool plain;
    } rows[] = {
        {"no parameters", at_main_end("void blink() {\n  delay(1);\n}\n"), true},
        {"parameters", at_main_end("int add(int a, int b) {\n  return a + b;\n}\n"), true},
        {"built-in types of several words", at_main_end("unsigned long since(unsigned long start) {\n  return millis() - start;\n}\n"), true},
        {"more built-in types", at_main_end("long double ratio(void) {\n  return 1;\n}\nunsigned long long big(signed char c) {\n  return c;\n}\n"), true},
        {"static", at_main_end("static int counter() {\n  return 4;\n}\n"), true},
        {"inline", at_main_end("inline long twice(long x) {\n  return 2 * x;\n}\n"), true},
        {"static inline, a type of Arduino's", at_main_end("static inline byte low(word w) {\n  return w;\n}\n"), true},
        {"a class of the core", at_main_end("String named(String s, char c) {\n  return s + c;\n}\n"), true},
        {"no blank before the body", at_main_end("bool ready(){\n  return true;\n}\n"), true},
        {"a type with digits, no blank after a comma", at_main_end("uint8_t pick(uint8_t a,uint8_t b) {\n  return a;\n}\n"), true},
        {"pointers, references, arrays and const parameters", at_main_end("void fill(char*p, int &n, int a[3], const String &s, char * q) {\n}\n"), true},
        {"a default argument, which gets no prototype", at_main_end("void pulse(int times = 2, float f=1.5, int m = -1) {\n  delay(times);\n}\n"), true},
        {"variadic", at_main_end("int sum(int a, ...) {\n  return a;\n}\n"), true},
        {"an indented head, a blank after its brace", at_main_end("  int indented(int a) { \n  return a;\n}\n"), true},
        {"the app's markers after the brace", at_main_end("void bump(int a, int b) { /* @zarn-source-begin:v1:7b7d */\n  total += a; /* @zarn:v1:62 */\n} /* @zarn-source-end:v1:00 */\n"), true},
        {"one function calling the next", at_main_end("int first() {\n  return second(1);\n}\nint second(int a) {\n  return a;\n}\n"), true},
        {"a body ctags must skip",
         at_main_end("int busy(int a) {\n  Serial.println(\"}{\");\n  char c = '{';\n  auto g = [](int b) { return b; };\n"
                     "  struct L { int m() { return 1; } };\n  int local(int);\n  for (int i = 0; i < 3; ++i) { switch (i) { case 1: break; default: ; } }\n"
                     "  return g(a) + L().m() + c;\n}\n"),
         true},
        {"a one-line function naming another in parentheses, which moves where prototypes go",
         at_main_end("int use() { return call(helper); }\nint helper() {\n  return 1;\n}\n"), true},
        {"declarations between functions", at_main_end("int more = 2;\nint count() {\n  return more;\n}\nlong level = 3, depth = 4;\n"), true},
        {"a long line", at_main_end(long_body), true},
        {"between setup and loop", {"void loop() {\n", "int mid(int a) {\n  return a;\n}\nvoid loop() {\n"}, true},
        {"a call in a body with its function", {"  total += 2;\n}\n", "  total += twice(2);\n}\nint twice(int x) {\n  return 2 * x;\n}\n"}, true},
        {"in the second tab", {k_tab_end, std::string(k_tab_end) + "int more_other(int a) {\n  return a;\n}\n"}, true},
        // ctags reads these otherwise than their text stands, or they may hold what the text alone cannot tell.
        {"a pointer returned", at_main_end("char *name() {\n  return 0;\n}\n"), false},
        {"const", at_main_end("const char* label() {\n  return \"\";\n}\nconst int level() {\n  return 1;\n}\n"), false},
        {"two words of no built-in type", at_main_end("my_attr int attributed() {\n  return 1;\n}\n"), false},
        {"a keyword", at_main_end("virtual int v() {\n  return 1;\n}\n"), false},
        {"a head over two lines", at_main_end("int\nsplit(int a) {\n  return a;\n}\n"), false},
        {"a body on the next line", at_main_end("int later(int a)\n{\n  return a;\n}\n"), false},
        {"a comment in the head", at_main_end("int commented(int /* c */ a) {\n  return a;\n}\n"), false},
        {"a comment before the head", at_main_end("/* @zarn-source-begin:v1ab */ int marked(int a) {\n  return a;\n}\n"), false},
        {"two heads on a line", at_main_end("int s(int a) { return a; } int t(int a) { return a; }\n"), false},
        {"a declaration before a head on its line", at_main_end("int n = 1; int after_n() {\n  return n;\n}\n"), false},
        {"a declaration after a body on its line", at_main_end("int ends() {\n  return 1; } int e = 2;\n"), false},
        {"a blank before the parameters", at_main_end("void spaced () {\n}\n"), false},
        {"a parameter in parentheses", at_main_end("int apply(int (*f)(int)) {\n  return f(1);\n}\n"), false},
        {"a template", at_main_end("template <typename T> T same(T x) {\n  return x;\n}\n"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string current = replaced(k_sketch, row.edit.first, row.edit.second);
        const auto edit = function_edit(k_sketch, current);
        // This must hold for the rows that are not plain as well: they are still edits of
        // functions, only with heads left empty. A failed ASSERT here ends the whole test, not
        // just the row.
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->heads.has_value(), row.plain);
        // Only the edited lines, from edit->first to edit->current_end, go to ctags. This runs
        // before the check for heads, so ctags has to cope with the rows that are not plain too.
        const auto from_ctags = tags_of_lines(current, edit->first, edit->current_end, "arduino-ctags", work / "edit.cpp");
        ASSERT_TRUE(from_ctags) << from_ctags.error().message;
        if (!edit->heads) {
            continue;
        }
        const auto from_text = tags_of_heads(current, *edit);
        ASSERT_TRUE(from_text) << from_text.error().message;
        // Works on a copy, because the comparison of the units further down needs the full list
        // from ctags.
        std::vector<CtagsTag> functions = *from_ctags;
        // The tags told from the text are compared with functions only, so tags of any other kind
        // have to go first. The row with declarations between functions is one where the edit
        // holds more than functions.
        std::erase_if(functions, [](const CtagsTag& tag) { return tag.kind != "function"; });
        EXPECT_EQ(described(*from_text), described(functions));
        // The left side gets the tags told from the text and the right side everything ctags
        // reported, not the filtered copy. Equality therefore also shows that the tags dropped
        // above make no difference to the unit.
        EXPECT_EQ(unit_with_edited_functions(k_sketch, *unit, current, *edit, *from_text),
                  unit_with_edited_functions(k_sketch, *unit, current, *edit, *from_ctags));
    }
}

}  // namespace
}  // namespace zarn::cli::sketch
