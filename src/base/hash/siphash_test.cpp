/*
 * Checks both SipHash variants against fixed vectors, then checks that feeding in pieces gives the
 * one-shot result. Most messages are counting bytes with lengths chosen around the 8-byte word,
 * where the handling of pending bytes changes.
 */
#include "base/hash/siphash.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace zarn::hash {
namespace {

// Bytes 00 01 02 ... of the given length, the message of the published vectors.
std::string counting_bytes(int length) {
    std::string bytes;
    for (int i = 0; i < length; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

// The key bytes 00 to 0f, read as two little-endian halves.
constexpr std::uint64_t k_reference_key0 = 0x0706050403020100ULL;
constexpr std::uint64_t k_reference_key1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash24, MatchesReferenceVectors) {
    // Lengths 7 and 15 leave the fullest possible tail, while 8 ends exactly on a word and leaves
    // none.
    const struct {
        int length;
        std::uint64_t hash;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(
            siphash(SipRounds::siphash_2_4, counting_bytes(c.length), k_reference_key0, k_reference_key1),
            c.hash);
    }
}

TEST(SipHash13, MatchesZeroKeyVectors) {
    const struct {
        std::string input;
        std::uint64_t hash;
    } cases[] = {
        {"a", 0x407448d2b89b1813ULL},
        {"abc", 0xc03bc3a0042630f2ULL},
        {counting_bytes(8), 0xead411e67ebe2eeaULL},
        {counting_bytes(15), 0xf30eb725bb91c9eaULL},
        {counting_bytes(63), 0x385d3e39e5f37359ULL},
        {"servo\xff", 0xf07e46da6aeba31fULL},
    };
    for (const auto& c : cases) {
        // The size is traced rather than the text, because the inputs include unprintable bytes.
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(siphash(SipRounds::siphash_1_3, c.input), c.hash);
    }
}

TEST(SipHasher, PiecewiseFeedingEqualsOneShot) {
    const std::string message = counting_bytes(63);
    // The splits cover an empty first piece, both sides of the word boundary at 8, and a last
    // piece of a single byte.
    for (const std::size_t split : {0UL, 1UL, 7UL, 8UL, 9UL, 62UL}) {
        SCOPED_TRACE(split);
        SipHasher hasher(SipRounds::siphash_2_4, k_reference_key0, k_reference_key1);
        hasher.update(std::string_view(message).substr(0, split));
        hasher.update(std::string_view(message).substr(split));
        EXPECT_EQ(hasher.finish(), 0x958a324ceb064572ULL);
    }
    // The single byte shifts the number off the word boundary: its first seven bytes complete the
    // first word and the eighth stays pending.
    SipHasher numbers(SipRounds::siphash_1_3);
    numbers.update_u8(0xff);
    numbers.update_u64_le(0x0807060504030201ULL);
    // The literal has no zero byte inside, so the view made from it covers all nine bytes.
    EXPECT_EQ(numbers.finish(), siphash(SipRounds::siphash_1_3, "\xff\x01\x02\x03\x04\x05\x06\x07\x08"));
}

}  // namespace
}  // namespace zarn::hash
