/*
 * Checks the ICU-backed classification, lower-casing and mark stripping on single code points and
 * short strings from several scripts.
 */
#include "base/text/unicode_class.hpp"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

// The combining accent U+0301 counts as printable because nonspacing marks are not among the
// refused categories, while the no-break space U+00A0 is refused as a space separator.
TEST(IsPrintable, EscapesControlsFormatsAndSeparators) {
    const struct {
        char32_t code_point;
        bool printable;
    } cases[] = {
        {U'a', true},       {U' ', true},       {U'\u4E2D', true},  {U'\u0301', true},
        {U'\n', false},     {U'\x7F', false},   {U'\u0085', false}, {U'\u00A0', false},
        {U'\u200B', false}, {U'\u2028', false}, {U'\uE000', false}, {U'\U000E0001', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.code_point));
        EXPECT_EQ(is_printable(c.code_point), c.printable);
    }
}

// U+0661, U+2167 and U+00BD stand for the three number categories: decimal digit, letter number
// and other number.
TEST(UnicodeClass, LettersAndNumbersOfEveryScript) {
    for (const char32_t yes : {U'a', U'Z', U'7', U'\u00E9', U'\u4E2D', U'\u0661', U'\u2167', U'\u00BD'}) {
        EXPECT_TRUE(is_letter_or_number(yes)) << static_cast<unsigned>(yes);
    }
    for (const char32_t no : {U' ', U'_', U'-', U'!', U'.', U'\u3000', U'\U0001F600'}) {
        EXPECT_FALSE(is_letter_or_number(no)) << static_cast<unsigned>(no);
    }
}

TEST(UnicodeClass, FullLowerCasing) {
    EXPECT_EQ(to_unicode_lowercase("src/A\u00C9.CPP"), "src/a\u00e9.cpp");
    // Full mapping may change the length: one code point becomes "i" plus the combining dot
    // U+0307.
    EXPECT_EQ(to_unicode_lowercase("\u0130"), "i\u0307");
}

TEST(UnicodeClass, StripsNonspacingMarks) {
    EXPECT_EQ(strip_nonspacing_marks("Caf\xC3\xA9"), "Cafe");
    EXPECT_EQ(strip_nonspacing_marks("na\xC3\xAFve \xE4\xB8\xAD"), "naive \xE4\xB8\xAD");
    EXPECT_EQ(strip_nonspacing_marks("plain"), "plain");
}

}  // namespace
}  // namespace zarn::text
