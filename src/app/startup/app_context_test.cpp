/*
 * Pins the constants of the application context, so a change to the main window's label, title or
 * sizes has to be made here as well.
 */
#include "app/startup/app_context.hpp"

#include <gtest/gtest.h>

namespace zarn::app::startup {
namespace {

TEST(AppContext, DescribesTheMainWindowAndOneVersion) {
    const AppContext context = make_app_context();
    ASSERT_EQ(context.windows.size(), 1u);
    const WindowConfig& main = context.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Zarn LAB · V" + context.version);
    EXPECT_EQ(main.width, 1024u);
    EXPECT_EQ(main.height, 768u);
    EXPECT_EQ(main.min_width, 900u);
    EXPECT_EQ(main.min_height, 600u);
    EXPECT_FALSE(main.centered);
    EXPECT_EQ(context.version, ZARN_PROJECT_VERSION);
    const SemanticVersion& package = context.package.version;
    // The text and the numeric parts come from separate constants; joining 1, 2 and 3 must give
    // exactly "1.2.3", with no suffix.
    EXPECT_EQ(context.version, std::to_string(package.major) + "." + std::to_string(package.minor) + "." +
                                   std::to_string(package.patch));
    EXPECT_EQ(context.package.package_name, "corvane");
}

}  // namespace
}  // namespace zarn::app::startup
