/*
 * Runs the check for root-relative path texts over a table of accepted and refused strings.
 */
#include "engine/toolchain_identity/paths.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zarn::engine::toolchain_identity {
namespace {

TEST(ToolchainIdentityPathText, AcceptsOnlyPlainRootRelativeComponents) {
    using namespace std::string_literals;
    // Texts are std::string so that the `s` literal keeps the bytes after its NUL; as a plain
    // literal it would end at "packages/ardu", an acceptable path. The 16385-byte case is one past
    // the limit.
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"packages", true},
        {"packages/arduino/tools/avr-gcc/7.3.0/bin/avr-gcc", true},
        {"packages/caf\xC3\xA9/.hidden/..dots", true},
        {"", false},
        {"/packages", false},
        {"packages/", false},
        {"packages//arduino", false},
        {"packages/./arduino", false},
        {"packages/../arduino", false},
        {"..", false},
        {"packages\\arduino", false},
        {"packages/ardu\0ino"s, false},
        {"packages/\xFF", false},
        {std::string(16385, 'a'), false},
    };
    for (const auto& c : cases) {
        // Cut short so the oversized case does not flood a failure message.
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(is_root_relative_path_text(c.text), c.accepted);
    }
}

}  // namespace
}  // namespace zarn::engine::toolchain_identity
