#include "base/hash/sha256.hpp"

#include <algorithm>

#include <cstdlib>

// The digest's own functions, deprecated by OpenSSL 3 in favour of EVP's: a first EVP digest starts the
// provider set-up (0.3-0.4 ms of processor time with its teardown at exit), which a process started
// for every build pays while it needs SHA-256 alone. They run the same machine code.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "base/hex/hex.hpp"

namespace zarn::hash {

struct Sha256::Context {
    SHA256_CTX state;
};

namespace {

// OpenSSL fails these calls only on a null context; it is treated like running out of memory.
void require(int openssl_result) {
    if (openssl_result != 1) {
        std::abort();
    }
}

}  // namespace

void skip_system_crypto_configuration() {
    require(OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr));
}

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    require(SHA256_Init(&m_context->state));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    require(SHA256_Update(&m_context->state, bytes.data(), bytes.size()));
}

void Sha256::update_u64_le(std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    update(std::string_view(bytes, 8));
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    require(SHA256_Final(digest.data(), &m_context->state));
    return digest;
}

std::string to_hex(const Sha256Digest& digest) {
    return hex::to_lower(digest);
}

std::optional<Sha256Digest> digest_from_hex(std::string_view text) {
    if (!is_sha256_hex(text)) {
        return std::nullopt;
    }
    Sha256Digest digest{};
    for (std::size_t index = 0; index < digest.size(); ++index) {
        digest[index] = static_cast<unsigned char>(hex::digit_value(text[2 * index]) << 4 |
                                                   hex::digit_value(text[2 * index + 1]));
    }
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

std::string contract_digest(std::string_view label, std::span<const std::string> texts) {
    Sha256 hasher;
    hasher.update(label);
    hasher.update(std::string_view("\0", 1));
    for (const std::string& text : texts) {
        hasher.update_u64_le(text.size());
        hasher.update(text);
    }
    return hasher.finish_hex();
}

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace zarn::hash
