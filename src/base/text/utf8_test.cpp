/*
 * Checks the UTF-8 functions on exact byte sequences, written as hex escapes where the bytes
 * matter. Most tests run a table of inputs through one or two functions, and the malformed rows
 * fix how many bytes count as one error. The trimming tests also compare pointers, because callers
 * rely on where an empty result lies.
 */
#include "base/text/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

// A cut-off mark (EF BB) is ordinary content, and of two marks in a row only the first goes.
TEST(StripUtf8Bom, RemovesOnlyALeadingMark) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBF{}", "{}"},
        {"\xEF\xBB", "\xEF\xBB"},
        {"", ""},
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(strip_utf8_bom(c.input), c.expected);
    }
}

// The number of replacements shows how far each bad sequence was read. In ED A0 80 the A0 is not
// allowed after ED, so ED stands alone and the two continuation bytes each fail as leads: three
// marks. In E4 B8 both bytes fit before the text ends, so they share one.
TEST(Utf8Validation, AcceptsScalarValuesAndReplacesMaximalSubparts) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string input;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"\xC0\xAF", false, replacement + replacement},                                      // overlong
        {"\xED\xA0\x80", false, replacement + replacement + replacement},                    // surrogate
        {"\xF4\x90\x80\x80", false, replacement + replacement + replacement + replacement},  // > U+10FFFF
        {"a\xE4\xB8", false, "a" + replacement},  // truncated: one mark for the subpart
        {"\xE4\xB8z", false, replacement + "z"},
        {"\xFF", false, replacement},
        {"ascii then \xFF", false, "ascii then " + replacement},
        {"\xC3\xA9 then \xC0", false, "\xC3\xA9 then " + replacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Both functions run on the same row, so validation and repair cannot drift apart
        // unnoticed: a valid row must also come back unchanged.
        EXPECT_EQ(is_valid_utf8(c.input), c.valid);
        EXPECT_EQ(to_valid_utf8(c.input), c.repaired);
    }
}

// One code point for each encoded length, from one byte to four, appended to the same string to
// show that earlier content is kept.
TEST(AppendUtf8, EncodesEveryLength) {
    std::string out;
    for (const char32_t code_point : {U'A', U'\u00E9', U'\u4E2D', U'\U0001F600'}) {
        append_utf8(out, code_point);
    }
    EXPECT_EQ(out, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

// Copies between other characters stay, as the quote in the middle of the first case does, and a
// text made only of the byte becomes empty.
TEST(TrimByte, DropsEveryLeadingAndTrailingCopy) {
    EXPECT_EQ(trim_byte("\"\"a\"b\"", '"'), "a\"b");
    EXPECT_EQ(trim_byte("'a", '\''), "a");
    EXPECT_EQ(trim_byte("\"\"\"", '"'), "");
    EXPECT_EQ(trim_byte("", '"'), "");
    EXPECT_EQ(trim_byte(" a ", '"'), " a ");
}

// Covers both ways of finding the end: ASCII blanks dropped from the back, and the scan from the
// front when a byte of 80 or above comes before them. The last row needs that scan to keep "é",
// whose final byte is A9.
TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"  a b \t\r\n", "a b"},
        {"\xE3\x80\x80x\xC2\xA0", "x"},  // ideographic space, no-break space
        {" \n ", ""},
        {"", ""},
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
        {"\xE3\x80\x80", ""},
        {"x\xC2\xA0 \t", "x"},
        {"x\xC2", "x\xC2"},    // a cut sequence is kept
        {" x\x85 ", "x\x85"},  // so is a lone continuation byte, though U+0085 is white space
        {"\xC2\xA0\xC2\x85x\xC3\xA9 ", "x\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_white_space(c.input), c.expected);
    }
}

// Each one-sided trim must leave the other end untouched, which trim_white_space alone could not
// show.
TEST(TrimWhiteSpace, EachEndAloneAndNothingLeftIsAViewIntoTheInput) {
    const struct {
        std::string input;
        std::string leading;
        std::string trailing;
    } cases[] = {
        {" \ta b\xC2\xA0 ", "a b\xC2\xA0 ", " \ta b"},
        {"\xE3\x80\x80x", "x", "\xE3\x80\x80x"},
        {"x\xC2", "x\xC2", "x\xC2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_leading_white_space(c.input), c.leading);
        EXPECT_EQ(trim_trailing_white_space(c.input), c.trailing);
    }
    // Callers take the offset of a trimmed view in its input: blank text gives an empty view at its end.
    for (const std::string blank : {"", " ", "\n\t \r", "\xE3\x80\x80 \xC2\xA0"}) {
        SCOPED_TRACE(blank);
        for (const auto trim : {trim_white_space, trim_leading_white_space, trim_trailing_white_space}) {
            // The view points into blank, a named string that lives through the loop body, so the
            // pointers can be compared.
            const std::string_view trimmed = trim(blank);
            EXPECT_TRUE(trimmed.empty());
            // Comparing text alone would miss an empty view that points elsewhere, since empty
            // views are equal wherever they lie.
            EXPECT_EQ(trimmed.data(), blank.data() + blank.size());
        }
    }
    const std::string quotes = "\"\"";
    EXPECT_EQ(trim_byte(quotes, '"').data(), quotes.data() + quotes.size());
}

// C3 89 is a capital É, which the full Unicode mapping would lower; here its bytes must stay as
// they are.
TEST(ToAsciiLowercase, LeavesNonAsciiAlone) {
    EXPECT_EQ(to_ascii_lowercase("C:\\Libs\\\xC3\x89X"), "c:\\libs\\\xC3\x89x");
}

}  // namespace
}  // namespace zarn::text
