#include "base/text/split.hpp"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(Split, AllPiecesCountEmptyOnes) {
    EXPECT_EQ(split_all("a:b::c", ':'), (Pieces{"a", "b", "", "c"}));
    EXPECT_EQ(split_all("a,", ','), (Pieces{"a", ""}));
    EXPECT_EQ(split_all("", ','), (Pieces{""}));
}

TEST(Split, AtMostKeepsTheRest) {
    EXPECT_EQ(split_at_most("a:b:c:d:e", ':', 4), (Pieces{"a", "b", "c", "d:e"}));
    EXPECT_EQ(split_at_most("a:b", ':', 4), (Pieces{"a", "b"}));
    EXPECT_EQ(split_at_most("k=v=w", '=', 2), (Pieces{"k", "v=w"}));
    EXPECT_EQ(split_at_most("abc", ':', 1), (Pieces{"abc"}));
}

TEST(Split, ReplaceAllScansPastEachReplacement) {
    EXPECT_EQ(replace_all("a{x}b{x}", "{x}", "{x}{x}"), "a{x}{x}b{x}{x}");
    EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
}

TEST(Split, ReplaceAllOfAnEmptyPatternKeepsTheText) {
    EXPECT_EQ(replace_all("abc", "", "x"), "abc");
    EXPECT_EQ(replace_all("", "", "x"), "");
}

TEST(Split, LinesDropOnlyTheEmptyPieceAfterAFinalLineFeed) {
    EXPECT_EQ(split_lines(""), Pieces{});
    EXPECT_EQ(split_lines("a\nb"), (Pieces{"a", "b"}));
    EXPECT_EQ(split_lines("a\n\nb\n"), (Pieces{"a", "", "b"}));
    EXPECT_EQ(split_log_lines("a\r\nb\r\r\n\r"), (Pieces{"a", "b\r", ""}));
    EXPECT_EQ(split_lines("\n"), (Pieces{""}));
    EXPECT_EQ(split_lines("a\r\nb\r"), (Pieces{"a\r", "b\r"}));
}

}  // namespace
}  // namespace zarn::text
