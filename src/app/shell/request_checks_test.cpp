/*
 * Checks the admission rules on fixed inputs, with no server running: token shape, port range,
 * Host and Origin matching, token comparison and the sorting of request targets. Tests built on a
 * `Case` table trace the current row, so a failure names its input. Near misses sit beside the
 * accepted texts, because the rules are about exact matches and a looser comparison would show up
 * there first.
 */
#include "app/shell/request_checks.hpp"

#include <gtest/gtest.h>

namespace zarn::app::shell {
namespace {

TEST(LaunchToken, IsThirtyTwoLowerCaseHexDigitsAndFreshEachTime) {
    const auto first = make_launch_token();
    const auto second = make_launch_token();
    // Stops the test when either token failed, because the lines below dereference both results.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*first, *second);
}

TEST(StablePort, IsDerivedFromTheUserAndStaysInTheDynamicRange) {
    EXPECT_EQ(stable_port_for_user(1000), stable_port_for_user(1000));
    EXPECT_NE(stable_port_for_user(1000), stable_port_for_user(1001));
    // Only the lower bound needs a check: the 16-bit return type already ends at 65535. The list
    // includes both ends of the 32-bit ids, 0 and 4294967295.
    for (const std::uint32_t uid : {0u, 1u, 1000u, 65534u, 4294967295u}) {
        EXPECT_GE(stable_port_for_user(uid), 49152);
    }
}

TEST(HostHeader, OnlyTheLoopbackNamesWithTheHostsPortEachNamingItsSite) {
    struct Case {
        std::string_view host;
        std::optional<Site> site;
    };
    // An empty `site` means the header names neither site. The rows vary the port, its presence,
    // the host name, the letter case and trailing text.
    const Case cases[] = {
        {"127.0.0.1:5000", Site::app},  {"localhost:5000", Site::picker},
        {"127.0.0.1:5001", {}},         {"127.0.0.1", {}},
        {"evil.example:5000", {}},      {"LOCALHOST:5000", {}},
        {"127.0.0.1:5000.x", {}},       {"", {}},
        {"[::1]:5000", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(site_of_host(c.host, 5000), c.site);
    }
}

// The app's origin is never the picker's and the other way round: a page of one cannot act as the other.
TEST(OriginHeader, OnlyTheSitesOwnOrigin) {
    struct Case {
        std::string_view origin;
        bool allowed;
    };
    EXPECT_TRUE(origin_allowed("http://localhost:5000", Site::picker, 5000));
    EXPECT_FALSE(origin_allowed("http://127.0.0.1:5000", Site::picker, 5000));
    // For the app's site on port 5000, a different host name, port or scheme, or just a trailing
    // slash, is enough to be refused. "null" is the text browsers send for an opaque origin.
    const Case cases[] = {
        {"http://127.0.0.1:5000", true},
        {"http://localhost:5000", false},
        {"http://127.0.0.1:5001", false},
        {"https://127.0.0.1:5000", false},
        {"http://evil.example", false},
        {"null", false},
        {"", false},
        {"http://127.0.0.1:5000/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(origin_allowed(c.origin, Site::app, 5000), c.allowed);
    }
}

TEST(Token, MatchesOnlyTheSameNonEmptyText) {
    EXPECT_TRUE(token_matches("0123abcd", "0123abcd"));
    EXPECT_FALSE(token_matches("0123abce", "0123abcd"));
    EXPECT_FALSE(token_matches("0123abc", "0123abcd"));
    // Two empty texts are equal and still refused, so an empty expected token is not matched by a
    // request that sends none.
    EXPECT_FALSE(token_matches("", ""));
}

TEST(Target, IpcTargetsCarryWindowAndToken) {
    // %63 decodes to "c", so the token arrives as "abcd". `ipc` points into `target`, which
    // therefore has to stay a named variable.
    const Target target = classify_target("/ipc?window=zarn-console-window&token=ab%63d");
    const auto* ipc = std::get_if<IpcTarget>(&target);
    ASSERT_NE(ipc, nullptr);
    EXPECT_EQ(ipc->window, "zarn-console-window");
    EXPECT_EQ(ipc->token, "abcd");
    EXPECT_TRUE(std::holds_alternative<RefusedTarget>(classify_target("/ipc?window=main")));
}

TEST(Target, TheHandoverPathIsNoAsset) {
    EXPECT_TRUE(std::holds_alternative<HandoverTarget>(classify_target("/handover")));
    // %6F is "o": the path is decoded and its query dropped before the comparison. Only the exact
    // path counts, so a longer one below it is an asset.
    EXPECT_TRUE(std::holds_alternative<HandoverTarget>(classify_target("/hand%6Fver?token=x")));
    EXPECT_TRUE(std::holds_alternative<AssetTarget>(classify_target("/handover/index.html")));
}

TEST(Target, AssetPathsAreDecodedAndLoseTheirQuery) {
    struct Case {
        std::string_view target;
        std::string_view path;
    };
    const Case cases[] = {
        {"/", "/"},
        {"/index.html?console=detached", "/index.html"},
        {"/assets/a%20b.js", "/assets/a b.js"},
        {"/blockly/media/sprites.png", "/blockly/media/sprites.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Target target = classify_target(c.target);
        const auto* asset = std::get_if<AssetTarget>(&target);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->path, c.path);
    }
}

TEST(Target, TraversalAndMalformedTargetsAreRefused) {
    // %2e is a dot, %5c a backslash and %00 a NUL, so these rows show that the checks apply to
    // decoded text. "%zz" and "%2" are malformed escapes, and the last row shows that the
    // local-file prefix does not exempt a path from the segment rule.
    for (const std::string_view target :
         {"/../etc/passwd", "/assets/../../x", "/%2e%2e/etc/passwd", "/a/./b", "/a/..", "/a%5c..%5cb",
          "/a%00b", "/a%zz", "/a%2", "relative", "", "http://127.0.0.1:1/x", "/local-file/%2e%2e/etc"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(std::holds_alternative<RefusedTarget>(classify_target(target)));
    }
}

TEST(Target, LocalFilesKeepTheirAbsolutePath) {
    const Target target = classify_target("/local-file/home/u/pkg/logo%20x.png");
    const auto* local = std::get_if<LocalFileTarget>(&target);
    ASSERT_NE(local, nullptr);
    // The slash that ends the prefix also begins the file path, so the result stays absolute.
    EXPECT_EQ(local->path, "/home/u/pkg/logo x.png");
}

}  // namespace
}  // namespace zarn::app::shell
