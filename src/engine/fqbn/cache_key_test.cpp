/*
 * Pins the exact cache folder names, since a changed name would no longer find a folder written
 * under the old one.
 */
#include "engine/fqbn/cache_key.hpp"

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"

namespace zarn::engine::fqbn {
namespace {

TEST(FqbnCacheKey, BoardPartAndDigestOfTheNormalisedText) {
    EXPECT_EQ(fqbn_cache_key("arduino:avr:uno"), "arduino_avr_uno_" + hash::sha256_hex("arduino:avr:uno"));

    // Both boards share the 17 characters "arduino_avr_nano_"; the options enter only through the
    // digest, which alone keeps the two folders apart.
    const std::string old_nano = fqbn_cache_key("arduino:avr:nano:cpu=atmega328old");
    const std::string nano = fqbn_cache_key("arduino:avr:nano:cpu=atmega328");
    EXPECT_EQ(old_nano.substr(0, 17), "arduino_avr_nano_");
    EXPECT_EQ(nano.substr(0, 17), "arduino_avr_nano_");
    EXPECT_NE(old_nano, nano);

    // White space around the text, keys and values is dropped and the options are sorted, so both
    // spellings give one key.
    EXPECT_EQ(fqbn_cache_key("  esp32:esp32:s3:b = 2 ,a=1 "), fqbn_cache_key("esp32:esp32:s3:a=1,b=2"));
}

// In the "caf" row the two accented letters and the colon between them collapse into a single "_".
TEST(FqbnTokenSanitize, CollapsesRunsCutsAndTrims) {
    const struct {
        const char* text;
        std::size_t max_length;
        const char* sanitized;
    } cases[] = {
        {"arduino:avr:uno", 24, "arduino_avr_uno"},
        {"a::b-_-c", 24, "a_b_c"},
        {"caf\u00e9:\u00fcber", 24, "caf_ber"},
        {"::-_-::", 24, "board"},
        {"", 24, "board"},
        {"_lead_", 24, "lead"},
        {"abcdefghijklmnopqrstuvw:xyz", 24, "abcdefghijklmnopqrstuvw"},  // cut at the "_", then trimmed: 23
        {"abcdefghijklmnopqrstuvwxyz", 24, "abcdefghijklmnopqrstuvwx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fqbn_token_sanitize(c.text, c.max_length), c.sanitized);
    }
}

// The white space around an identity does not count, and one made only of white space yields the
// error, not the digest of an empty text.
TEST(LockedBuildIdentityKey, TrimmedDigestPrefixOrRefusal) {
    const auto key = locked_build_identity_key("  identity-1\t");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, hash::sha256_hex("identity-1").substr(0, 24));
    EXPECT_EQ(locked_build_identity_key("identity-1"), key);
    EXPECT_EQ(locked_build_identity_key(" \t ").error().message,
              "Locked build identity is empty; an isolated cache cannot be trusted");
}

}  // namespace
}  // namespace zarn::engine::fqbn
