/*
 * Checks how an edit is classed from the old and the new text alone: as one that leaves the
 * prototypes as they are, as one of whole top-level functions, or as neither. The two table tests
 * start from a fixed sketch, make one edit per row with `replaced` and compare the answer with the
 * row's. The rows that expect a refusal guard the caller, who would otherwise keep prototypes the
 * edit had changed. The last two tests cover the length up to which a function is taken in, and
 * the two helpers that tell whether a word may be a macro.
 */
#include "cli/sketch/body_edit.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zarn::cli::sketch {
namespace {

// Holds what a brace count must step over: an unclosed "{" in a string and another in a line
// comment, either of which would shift the depth of what follows if read as code. It also has a
// block nested in a body and a function on a single line. It ends with a line feed, so text
// appended to it starts a line of its own.
const std::string k_sketch =
    "#line 1 \"/s/Blink/Blink.ino\"\n"
    "#include <Servo.h>\n"
    "#define LED 13\n"
    "struct Pin { int n; };\n"
    "const char* name = \"{ not a brace\";\n"
    "void setup() {\n"
    "  pinMode(LED, OUTPUT); // a comment {\n"
    "}\n"
    "void loop() {\n"
    "  digitalWrite(LED, HIGH);\n"
    "  if (millis() > 10) {\n"
    "    delay(100);\n"
    "  }\n"
    "}\n"
    "int helper(int x) { return x + 1; }\n";

// Changes the first occurrence of `from` alone, so a row's `from` must be long enough to meet the
// place it means.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // A `from` that is not found is recorded here without stopping. The `replace` below then
    // throws std::out_of_range for npos, which ends the test, and the text printed with the
    // failure tells which `from` no longer fits the sketch.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(EditKeepsPrototypes, AnEditInsideABodyOrOfAVariableKeepsThePrototypesAndAnyDoubtRunsThem) {
    // Rows that insert something before loop repeat `void loop() {` at the end of `to`, so by
    // lines the edit is the insertion alone. The row that closes the body early has as many "{" as
    // "}", yet its second "}" ends loop: the depth must hold at every step, not just in the sum.
    // The declaration left open ends with `int more =`, which would run on into loop's head.
    const struct {
        const char* name;
        std::string from;
        std::string to;
        // False stands for a doubt, not for a changed prototype: the struct row adds a member and
        // the string row prints a brace, and neither touches a function's head.
        bool keeps;
    } rows[] = {
        {"a value in a call", "delay(100);", "delay(250);", true},
        {"a line added in a body", "    delay(100);\n", "    delay(100);\n    delay(5);\n", true},
        {"a block added in a body", "  digitalWrite(LED, HIGH);\n", "  while (x) {\n    y();\n  }\n", true},
        {"a line removed from a body", "  digitalWrite(LED, HIGH);\n", "", true},
        {"a body after a string and a brace in a comment", "  pinMode(LED, OUTPUT); // a comment {\n",
         "  pinMode(LED, INPUT); // a comment {\n", true},
        {"a function added", "int helper(int x) { return x + 1; }\n",
         "int helper(int x) { return x + 1; }\nvoid more() {}\n", false},
        {"a signature changed", "void loop() {", "void loop(void) {", false},
        {"the body's brace closed early", "    delay(100);\n", "    delay(100);\n  }\n  }\n  {\n  {\n", false},
        {"an unbalanced parenthesis", "    delay(100);\n", "    delay((100);\n", false},
        {"a string in the edit", "delay(100);", "Serial.print(\"}\");", false},
        {"a character in the edit", "delay(100);", "Serial.print('}');", false},
        {"a directive in the edit", "    delay(100);\n", "#define X {\n    delay(100);\n", false},
        {"a block comment in the edit", "delay(100);", "delay(100); /* } */", false},
        {"a struct's body", "struct Pin { int n; };", "struct Pin { int n; int m; };", false},
        {"a one-line body", "return x + 1;", "return x + 2;", false},  // its last line is the edit's
        {"a conditional anywhere", "#define LED 13\n", "#define LED 13\n#if 0\n#endif\n", false},
        {"a variable added at the end", "int helper(int x) { return x + 1; }\n",
         "int helper(int x) { return x + 1; }\nint counter = 0;\n", true},
        {"a variable added between functions", "void loop() {\n", "long total = 5; // kept\n\nvoid loop() {\n", true},
        {"a variable after a struct", "struct Pin { int n; };\n", "struct Pin { int n; };\nPin pins[2];\n", true},
        {"a variable taking a function's address", "void loop() {\n", "auto handler = &helper;\nvoid loop() {\n",
         false},
        {"a word joined to the next signature", "void loop() {\n", "static\nvoid loop() {\n", false},
        {"a declaration left open", "void loop() {\n", "int total =\n5;\nint more =\nvoid loop() {\n", false},
        {"a variable with a call", "void loop() {\n", "int start = millis();\nvoid loop() {\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(edit_keeps_prototypes(k_sketch, replaced(k_sketch, row.from, row.to)), row.keeps);
    }
    // The blank line follows the "}" that ends helper's line, so it stands at the top level and
    // holds nothing a prototype is made of.
    EXPECT_TRUE(edit_keeps_prototypes(k_sketch, k_sketch + "\n")) << "a blank line added";
    // The same kind of declaration is accepted in the table when a line feed ends it.
    EXPECT_FALSE(edit_keeps_prototypes(k_sketch, k_sketch + "int last = 1;")) << "a last line without its feed";
    // The raw string is in both texts and outside the edit, and the edit itself is one the table
    // accepts. So a doubt in the unchanged lines is enough for a refusal.
    const std::string raw = replaced(k_sketch, "const char* name", "const char* raw = R\"(x)\";\nconst char* name");
    EXPECT_FALSE(edit_keeps_prototypes(raw, replaced(raw, "delay(100);", "delay(7);")));
    // Conditionals that choose headers or a board's one call, as the examples of libraries do, keep the edit's
    // answer; braces between conditionals, which count either way, are a doubt.
    const std::string headers = replaced(k_sketch, "#define LED 13\n",
                                         "#ifdef __AVR__\n  #include <avr/power.h> // for the clock\n#else\n#define LED 13\n#endif\n");
    // No branch holds a brace, so the depth at the edited line is the same whichever one the
    // preprocessor takes.
    EXPECT_TRUE(edit_keeps_prototypes(headers, replaced(headers, "delay(100);", "delay(7);")));
    EXPECT_TRUE(edit_keeps_prototypes(headers, headers + "int counter = 0;\n"));
    // Here the conditional stands inside setup's body, and the brace in it belongs to a line
    // comment, so it does not count.
    const std::string call = replaced(k_sketch, "  pinMode(LED, OUTPUT); // a comment {\n",
                                      "#if defined(__AVR_ATtiny85__)\n  clock_prescale_set(clock_div_1); // {\n#endif\n");
    EXPECT_TRUE(edit_keeps_prototypes(call, call + "int counter = 0;\n"));
    // Both branches open a body and a single "}" closes it. Counted as text, that is two opened
    // for one closed, so the depth at loop's edited line is in doubt.
    const std::string guarded =
        replaced(k_sketch, "void setup() {\n", "#ifdef LED\nvoid setup() {\n#else\nvoid setup(int) {\n#endif\n");
    EXPECT_FALSE(edit_keeps_prototypes(guarded, replaced(guarded, "delay(100);", "delay(7);")));
    // Without its #endif the conditional runs to the end of the text and takes in the braces of
    // every function.
    const std::string unclosed = replaced(k_sketch, "#define LED 13\n", "#ifdef LED\n");
    EXPECT_FALSE(edit_keeps_prototypes(unclosed, replaced(unclosed, "delay(100);", "delay(7);")));
}

}  // namespace
}  // namespace zarn::cli::sketch

namespace zarn::cli::sketch {
namespace {

TEST(FunctionEdit, WholeTopLevelFunctionsAreAnEditOfTheirOwnAndAnyDoubtIsNone) {
    const std::string sketch = "#line 1 \"/s/A/A.ino\"\n#include <Servo.h>\nint total = 0;\nvoid setup() {\n  total = 1;\n}\n"
                               "void loop() {\n  total += step(total);\n}\nlong step(long x) {\n  return x + 1;\n}\n";
    // Two of the refused rows define a name that also stands outside the edit: `total` is already
    // a variable, and the overload leaves the other `step` where it was.
    const struct {
        const char* name;
        std::string from;
        std::string to;
        // The previous side's functions come first, then the current side's. A changed signature
        // thus names `step` twice, and a removed function is named by the previous side alone.
        std::vector<std::string> names;  // none: no such edit
    } rows[] = {
        {"a function added at the end", "  return x + 1;\n}\n", "  return x + 1;\n}\nint more(int a) {\n  return a;\n}\n", {"more"}},
        {"a function added between two", "void loop() {\n", "static int count() {\n  return 2;\n}\nvoid loop() {\n", {"count"}},
        {"a function removed", "long step(long x) {\n  return x + 1;\n}\n", "", {"step"}},
        {"a signature changed", "long step(long x) {", "long step(int x) {", {"step", "step"}},
        {"a function renamed", "long step(long x) {", "long stride(long x) {", {"step", "stride"}},
        {"a function and a variable added", "void loop() {\n", "int more = 2;\nint count() {\n  return 2;\n}\nvoid loop() {\n", {"count"}},
        {"a function named at the top level elsewhere", "void loop() {\n", "int total() {\n  return 2;\n}\nvoid loop() {\n", {}},
        {"an overload", "void loop() {\n", "long step(long x, long y) {\n  return x + y;\n}\nvoid loop() {\n", {}},
        {"a function inside a conditional", "void loop() {\n", "#if 1\nint count() {\n  return 2;\n}\n#endif\nvoid loop() {\n", {}},
        {"a struct", "void loop() {\n", "struct P { int x; };\nvoid loop() {\n", {}},
        {"a lambda", "void loop() {\n", "auto f = []() {\n  return 2;\n};\nvoid loop() {\n", {}},
        {"a head that goes on after its parentheses", "void loop() {\n", "int count() const {\n  return 2;\n}\nvoid loop() {\n", {}},
        {"a function declared", "void loop() {\n", "int count();\nvoid loop() {\n", {}},
        {"a tab in a head", "void loop() {\n", "int\tcount() {\n  return 2;\n}\nvoid loop() {\n", {}},
        {"blanks joined by the preprocessor", "void loop() {\n", "int count()  {\n  return 2;\n}\nvoid loop() {\n", {}},
        {"a function left open", "void loop() {\n", "int count() {\n  return 2;\nvoid loop() {\n", {}},
        {"block comments closed on their lines, as the app's markers", "void loop() {\n",
         "/* @zarn-source-begin:v1ab */ int count() {\n  return 2; /* } */\n} /* @zarn-source-end:v1cd */\nvoid loop() {\n", {"count"}},
        {"a block comment over lines", "void loop() {\n", "/* a\n */ int count() {\n  return 2;\n}\nvoid loop() {\n", {}},
        {"a block comment's end alone", "void loop() {\n", "int count() { */\n  return 2;\n}\nvoid loop() {\n", {}},
        {"an edit inside a body, which takes in its function", "  return x + 1;\n", "  return x + 2;\n", {"step", "step"}},
        {"an edit inside a struct's body", "int total = 0;\n", "struct P {\n  int x;\n};\n", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto edit = function_edit(sketch, replaced(sketch, row.from, row.to));
        // An empty list stands for a refusal, so this compares both outcomes. A mismatch leaves
        // the test at once, and the rows after it do not run.
        ASSERT_EQ(edit.has_value(), !row.names.empty());
        if (edit) {
            EXPECT_EQ(edit->names, row.names);
        }
    }
    // An edit that begins in a body, as a call of the function it adds does, takes in the whole function.
    const std::string called = replaced(sketch, "  total += step(total);\n", "  total += step(more(total));\n") +
                               "int more(int a) {\n  return a;\n}\n";
    const auto taken_in = function_edit(sketch, called);
    ASSERT_TRUE(taken_in);
    EXPECT_EQ(taken_in->names, (std::vector<std::string>{"loop", "step", "loop", "step", "more"}));
    EXPECT_EQ(taken_in->first, 6u);
    // The words ctags reads beyond the bodies, which the caller finds no macro among.
    const auto edit = function_edit(sketch, sketch + "void on() { digitalWrite(LED, HIGH); }\nint level = LOW;\n");
    ASSERT_TRUE(edit);
    // `digitalWrite`, `LED` and `HIGH` are in the body of `on`, but that body shares its line with
    // the head, so they count too. The set orders by character code, which puts capitals first.
    EXPECT_EQ(edit->words, (std::set<std::string, std::less<>>{"HIGH", "LED", "LOW", "digitalWrite", "int", "level", "on", "void"}));
}

TEST(FunctionEdit, AnEditOfAHeadTakesInTheRestOfItsFunctionUpToALimit) {
    const auto function = [](std::string_view head, int lines) {
        std::string text = "#line 1 \"/s/A/A.ino\"\nvoid setup() {\n}\n" + std::string(head) + " {\n";
        for (int line = 0; line < lines; ++line) {
            text += "  delay(1);\n";
        }
        return text + "}\nvoid loop() {\n}\n";
    };
    const auto short_edit = function_edit(function("int step(int x)", 50), function("long step(long x)", 50));
    ASSERT_TRUE(short_edit);
    EXPECT_EQ(short_edit->current_end - short_edit->first, 52u);
    // This function has 302 lines. The two cases stand on either side of the limit without fixing
    // its value.
    EXPECT_FALSE(function_edit(function("int step(int x)", 300), function("long step(long x)", 300)));
}

TEST(FunctionEdit, TheNamesAMacroMayHaveAreThoseDefinedAnywhereAndTheCompilersOwn) {
    // Has a define with blanks around its "#", one with parameters, one without a value inside a
    // conditional, one in a line comment, and a last `#define` that ends the text before any name.
    const std::string_view text = "#define ONE 1\n  #  define two(x) (x)\n#ifdef THREE\n#define four\n#endif\nint five; // #define six\n#define";
    for (const std::string_view name : {"ONE", "two", "four"}) {
        // `zero` is defined nowhere, so one matching name in the set has to be enough.
        EXPECT_TRUE(defines_any(text, {"zero", std::string(name)})) << name;
    }
    // `THREE` is tested but not defined, `five` is a variable, `six` stands in a comment, `x` is a
    // parameter and `define` is the directive's own word.
    for (const std::string_view name : {"THREE", "five", "six", "x", "define"}) {
        EXPECT_FALSE(defines_any(text, {std::string(name)})) << name;
    }
    EXPECT_TRUE(may_be_builtin_macro("AVR"));
    EXPECT_TRUE(may_be_builtin_macro("__AVR_ATmega328P__"));
    EXPECT_TRUE(may_be_builtin_macro("F_CPU"));
    EXPECT_FALSE(may_be_builtin_macro("analogRead"));
    // The lower-case letter decides, although the word starts with a capital and a digit.
    EXPECT_FALSE(may_be_builtin_macro("A0x"));
}

}  // namespace
}  // namespace zarn::cli::sketch
