/*
 * Checks the line mapping on small edits of a four-line text, then the bound on the number of
 * edits from both sides.
 */
#include "cli/sketch/line_diff.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::cli::sketch {
namespace {

// The result points into `texts`, so the vector passed must outlive it; the tests pass named
// vectors.
std::vector<std::string_view> lines(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

TEST(KeptLines, MapsEveryLineToWhereItStayedOrWhatItBecame) {
    const std::vector<std::string> before{"#include <A.h>", "int x;", "void setup() {}", "void loop() {}"};
    // In the row with a line changed in place, `void setup() {}` shares nothing with the added
    // include but 14 characters with the new setup line, so it maps to 3. In the last row no first
    // character agrees, and the lines stay at -1.
    const std::vector<std::tuple<std::string_view, std::vector<std::string>, std::vector<std::ptrdiff_t>>> cases{
        {"unchanged", before, {0, 1, 2, 3}},
        {"a line added on top", {"#include <B.h>", "#include <A.h>", "int x;", "void setup() {}", "void loop() {}"},
         {1, 2, 3, 4}},
        {"a line removed", {"#include <A.h>", "void setup() {}", "void loop() {}"}, {0, -1, 1, 2}},
        {"a line added before one changed in place",
         {"#include <A.h>", "int x;", "#include <B.h>", "void setup() { x = 1; }", "void loop() {}"},
         {0, 1, 3, 4}},
        {"every line replaced by unlike ones", {"// one", "// two"}, {-1, -1, -1, -1}},
    };
    for (const auto& [edit, after, expected] : cases) {
        SCOPED_TRACE(edit);
        const std::vector<std::string> copy = after;
        EXPECT_EQ(kept_lines(lines(before), lines(copy)), expected);
    }
}

TEST(KeptLines, GivesUpPastTheEditBound) {
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (int line = 0; line < 200; ++line) {
        before.push_back("old " + std::to_string(line));
        // A changed line counts twice, as one removed and one added, so the 100 changed here make
        // 200.
        after.push_back((line < 100 ? "new " : "old ") + std::to_string(line));
    }
    EXPECT_TRUE(kept_lines(lines(before), lines(after))) << "200 lines added or removed";
    // Changes 29 more, 129 in all or 258 edits, just past the bound of 256.
    for (int line = 150; line < 179; ++line) {
        after[static_cast<std::size_t>(line)] = "new " + std::to_string(line);
    }
    EXPECT_FALSE(kept_lines(lines(before), lines(after))) << "258 lines added or removed";
}

}  // namespace
}  // namespace zarn::cli::sketch
