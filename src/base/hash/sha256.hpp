#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn::hash {

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 of a byte string as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// Keeps OpenSSL from reading the system's configuration, which only secure connections need: for a
// process that opens none, called before its first digest. The whole process keeps to it.
void skip_system_crypto_configuration();

// SHA-256 as lower-case hex over the label, one zero byte, then each text as its byte length (unsigned
// 64-bit little-endian) followed by its bytes: a digest that no other split of the same characters gives.
std::string contract_digest(std::string_view label, std::span<const std::string> texts);

// True for exactly 64 characters 0-9 and a-f: the text form of a digest (upper case is refused).
bool is_sha256_hex(std::string_view text);

// Lower-case hexadecimal text of a digest.
std::string to_hex(const Sha256Digest& digest);

// The digest written by `to_hex`; none for any other text.
std::optional<Sha256Digest> digest_from_hex(std::string_view text);

// Incremental SHA-256 for content that arrives in blocks (files, streams). Feed with `update`,
// then call `finish` once; the hasher is spent afterwards.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The value as 8 bytes, least significant first.
    void update_u64_le(std::uint64_t value);
    Sha256Digest finish();
    std::string finish_hex() { return to_hex(finish()); }

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

}  // namespace zarn::hash
