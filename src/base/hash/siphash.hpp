#pragma once

#include <cstdint>
#include <string_view>

namespace zarn::hash {

// The two SipHash variants in use: 1-3 is the short-key hash of cache keys and tree signatures,
// 2-4 the original published one.
enum class SipRounds { siphash_1_3, siphash_2_4 };

// Incremental 64-bit SipHash with a 128-bit key given as two little-endian halves. Input may be
// fed in pieces of any size; the result depends only on the concatenated bytes.
class SipHasher {
public:
    explicit SipHasher(SipRounds rounds, std::uint64_t key0 = 0, std::uint64_t key1 = 0);

    void update(std::string_view bytes);
    // Convenience for the common "number as N little-endian bytes" inputs.
    void update_u8(std::uint8_t value);
    void update_u64_le(std::uint64_t value);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t word);

    int m_compression_rounds;
    int m_finalization_rounds;
    std::uint64_t m_v0, m_v1, m_v2, m_v3;
    std::uint64_t m_tail = 0;  // pending bytes, little-endian
    int m_tail_length = 0;
    std::uint64_t m_total_length = 0;
};

// One-shot SipHash of a byte string.
std::uint64_t siphash(SipRounds rounds, std::string_view bytes, std::uint64_t key0 = 0,
                      std::uint64_t key1 = 0);

}  // namespace zarn::hash
