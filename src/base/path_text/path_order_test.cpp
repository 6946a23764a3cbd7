/*
 * Pins the path orderings and the component-wise rebasing with small lists whose expected order
 * hinges on single bytes.
 */
#include "base/path_text/path_order.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace zarn::path_text {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(PathOrder, OrdersAreStableAndByteWise) {
    // "/x/a" and "/X/a" fold to the same text, so the raw text decides, and "X" sorts before "x".
    Paths folded{"/x/b", "/x/a", "/X/a"};
    std::ranges::sort(folded, order_paths_ascii_folded);
    EXPECT_EQ(folded, (Paths{"/X/a", "/x/a", "/x/b"}));

    Paths entries{"/l/b/Zeta.h", "/l/a/zeta.h", "/l/alpha.h"};
    sort_entries_by_folded_name(entries);
    EXPECT_EQ(entries, (Paths{"/l/alpha.h", "/l/a/zeta.h", "/l/b/Zeta.h"}));

    // "/l\a" and "/l/a" have the same slash text and must keep their input order.
    Paths slash_text{"/l/b", "/l\\a", "/l/a", "/L/c"};
    sort_by_forward_slash_text(slash_text);
    EXPECT_EQ(slash_text, (Paths{"/L/c", "/l\\a", "/l/a", "/l/b"}));

    Paths relative{"/lib/a/y.c", "/lib/B/x.c", "/other/a.c"};
    std::ranges::sort(relative, [](const fs::path& a, const fs::path& b) {
        return order_paths_by_relative_text("/lib", a, b);
    });
    // "/other/a.c" lies outside the base and keeps its leading slash, which sorts before letters.
    EXPECT_EQ(relative, (Paths{"/other/a.c", "/lib/B/x.c", "/lib/a/y.c"}));
    EXPECT_EQ(relative_forward_slash_text("/lib", "/lib/B/x.c"), "B/x.c");
    EXPECT_EQ(relative_forward_slash_text("/lib", "/library/x.c"), "/library/x.c");
}

TEST(PathOrder, RebaseDropsPathsThatOnlyShareATextPrefix) {
    EXPECT_EQ(rebase_paths({"/old/a/x.h", "/older/y.h", "/old"}, "/old", "/new"),
              (Paths{"/new/a/x.h", "/new"}));
}

}  // namespace
}  // namespace zarn::path_text
