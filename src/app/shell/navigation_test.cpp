#include "app/shell/navigation.hpp"

#include <gtest/gtest.h>

namespace zarn::app::shell {
namespace {

TEST(Navigation, StaysOnTheAppsOrigin) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:5000/", true},
        {"http://127.0.0.1:5000/index.html?console=detached#token=ab", true},
        {"http://localhost:5000/#token=ab", true},
        {"http://127.0.0.1:5000", true},
        {"http://127.0.0.1:50001/", false},
        {"http://127.0.0.1:5000@evil.example/", false},
        {"http://127.0.0.1:5000.evil.example/", false},
        {"https://example.com/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(navigation_allowed(c.url, 5000), c.allowed);
    }
}

}  // namespace
}  // namespace zarn::app::shell
