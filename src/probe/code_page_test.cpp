#include "probe/code_page.hpp"

#include <gtest/gtest.h>

namespace zarn::probe {
namespace {

TEST(CodePage, MapsLocaleCodesets) {
    const struct {
        const char* codeset;
        std::uint32_t code_page;
    } cases[] = {
        {"UTF-8", 65001},      {"utf8", 65001},
        {"GBK", 936},          {"GB18030", 936},
        {"GB2312", 936},       {"BIG5", 950},
        {"BIG5-HKSCS", 950},   {"SHIFT_JIS", 932},
        {"EUC-KR", 949},       {"ANSI_X3.4-1968", 20127},
        {"ISO-8859-1", 28591}, {"ISO-8859-15", 28605},
        {"KOI8-R", 20866},     {"CP1251", 1251},
        {"TIS-620", 874},      {"", 65001},
        {"EBCDIC-US", 65001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        EXPECT_EQ(code_page_for_codeset(c.codeset), c.code_page);
    }
}

}  // namespace
}  // namespace zarn::probe
