#include "base/text/unicode_class.hpp"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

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

}  // namespace
}  // namespace zarn::text
