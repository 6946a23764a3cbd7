/*
 * Checks that well-formed specs split into their parts and that malformed ones fail with the whole
 * input in the message.
 */
#include "cli/core_commands/platform_spec.hpp"

#include <gtest/gtest.h>

namespace zarn::cli {
namespace {

TEST(PlatformSpec, ParsesVendorArchitectureAndVersion) {
    EXPECT_EQ(*parse_platform_spec("arduino:avr"), (PlatformSpec{"arduino", "avr", std::nullopt}));
    // The dash in "3.0.0-rc1" is accepted because only a leading one is refused, as in "--help"
    // below.
    EXPECT_EQ(*parse_platform_spec("esp32:esp32@3.0.0-rc1"), (PlatformSpec{"esp32", "esp32", "3.0.0-rc1"}));
    for (const std::string_view bad :
         {"arduino", "arduino:", ":avr", "arduino:avr@", "arduino:avr:uno", "../x:avr", "arduino:avr@1/2",
          "-x:avr", "arduino:.hidden", "arduino:avr@--help"}) {
        SCOPED_TRACE(bad);
        auto spec = parse_platform_spec(bad);
        ASSERT_FALSE(spec);
        EXPECT_EQ(spec.error().message, "invalid item " + std::string(bad));
    }
}

}  // namespace
}  // namespace zarn::cli
