/*
 * Compares the hash with known results for fixed inputs.
 */
#include "base/hash/fnv.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace zarn::hash {
namespace {

TEST(Fnv1a64, MatchesPublishedVectors) {
    // The last input has a byte above 0x7f and an embedded zero, so it needs an explicit length
    // and would expose sign extension.
    const struct {
        std::string input;
        std::uint64_t hash;
    } cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
        {std::string("\xff\0", 2), 0x0a99a607b6f60beaULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fnv1a_64(c.input), c.hash);
    }
}

}  // namespace
}  // namespace zarn::hash
