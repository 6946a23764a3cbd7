/*
 * Computes SipHash over a stream by packing bytes into 64-bit little-endian words and mixing each
 * full word into four state words. Bytes that do not fill a word wait in m_tail between updates,
 * so the split of the input does not matter. Finishing mixes in that tail with the length and runs
 * the final rounds on a copy.
 */
#include "base/hash/siphash.hpp"

#include <bit>

namespace zarn::hash {

namespace {

// Holds references, so a round changes the hasher's own words and sees changes made to them after
// the State was built.
struct State {
    std::uint64_t& v0;
    std::uint64_t& v1;
    std::uint64_t& v2;
    std::uint64_t& v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

}  // namespace

SipHasher::SipHasher(SipRounds rounds, std::uint64_t key0, std::uint64_t key1)
    : m_compression_rounds(rounds == SipRounds::siphash_1_3 ? 1 : 2),
      m_finalization_rounds(rounds == SipRounds::siphash_1_3 ? 3 : 4),
      m_v0(key0 ^ 0x736f6d6570736575ULL),
      m_v1(key1 ^ 0x646f72616e646f6dULL),
      m_v2(key0 ^ 0x6c7967656e657261ULL),
      m_v3(key1 ^ 0x7465646279746573ULL) {}

void SipHasher::compress(std::uint64_t word) {
    State state{m_v0, m_v1, m_v2, m_v3};
    // The word enters v3 before the rounds and v0 after them; both steps and their order are part
    // of the algorithm.
    m_v3 ^= word;
    for (int i = 0; i < m_compression_rounds; ++i) {
        state.round();
    }
    m_v0 ^= word;
}

void SipHasher::update(std::string_view bytes) {
    m_total_length += bytes.size();
    for (const char c : bytes) {
        // Byte n of a word lands at bit 8 * n, so the bytes 01 02 give 0x0201. The unsigned cast
        // keeps high bytes from spreading into the others.
        m_tail |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * m_tail_length);
        if (++m_tail_length == 8) {
            compress(m_tail);
            m_tail = 0;
            m_tail_length = 0;
        }
    }
}

void SipHasher::update_u8(std::uint8_t value) {
    const char byte = static_cast<char>(value);
    update(std::string_view(&byte, 1));
}

void SipHasher::update_u64_le(std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    update(std::string_view(bytes, 8));
}

std::uint64_t SipHasher::finish() const {
    // Working on a copy leaves the hasher unchanged, so it can be fed further or finished again.
    SipHasher copy = *this;
    State state{copy.m_v0, copy.m_v1, copy.m_v2, copy.m_v3};
    // At most 7 bytes are pending, so the top byte is free for the length modulo 256. After 15
    // bytes, one word is already mixed, 7 bytes are pending and the top byte is 0x0f.
    copy.compress(copy.m_tail | (m_total_length << 56));
    copy.m_v2 ^= 0xff;
    for (int i = 0; i < m_finalization_rounds; ++i) {
        state.round();
    }
    return copy.m_v0 ^ copy.m_v1 ^ copy.m_v2 ^ copy.m_v3;
}

std::uint64_t siphash(SipRounds rounds, std::string_view bytes, std::uint64_t key0, std::uint64_t key1) {
    SipHasher hasher(rounds, key0, key1);
    hasher.update(bytes);
    return hasher.finish();
}

}  // namespace zarn::hash
