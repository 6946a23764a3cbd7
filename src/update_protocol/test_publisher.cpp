/*
 * Plays the publisher's side for tests: it makes a key pair, signs payloads, and builds the
 * channel and manifests that go with them. The channel carries the public half of the key, so an
 * envelope verifies only against the channel of the publisher that signed it. Failures in OpenSSL
 * are thrown, since a test cannot go on without a key or a signature.
 */
#include "update_protocol/test_publisher.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"

namespace zarn::update_protocol::testing {

namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct TestPublisher::Key {
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

TestPublisher::TestPublisher() : m_key(std::make_unique<Key>()) {
    // Each publisher gets its own random key, which is how a test obtains a channel that refuses
    // another publisher's envelopes.
    m_key->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    // Throwing here leaks nothing: m_key is already constructed, so its destructor still frees the
    // key.
    if (m_key->key == nullptr || EVP_PKEY_get_raw_public_key(m_key->key, raw, &size) != 1) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    m_public_key_hex = hex(raw, size);
}

// Has to be defined where Key is complete, because unique_ptr deletes it here.
TestPublisher::~TestPublisher() = default;

std::string TestPublisher::sign_hex(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    const bool signed_ok =
        context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->key) == 1 &&
        EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
    // Freed before the throw so that both outcomes release the context; OpenSSL accepts null here.
    EVP_MD_CTX_free(context);
    if (!signed_ok) {
        throw std::runtime_error("cannot sign");
    }
    return hex(signature, size);
}

// The signature is taken over the payload before JSON escaping, matching what the verifier sees
// after parsing.
std::string TestPublisher::envelope(std::string_view payload) const {
    return json::serialize(Envelope{std::string(payload), sign_hex(payload)});
}

Channel TestPublisher::channel(std::string_view base_url) const {
    return Channel{fmt::format("{}/zarn-updates/v1/linux-x86_64/latest.json", base_url),
                   fmt::format("{}/zarn-updates/releases/", base_url), m_public_key_hex, "v1"};
}

Manifest manifest_for(const Channel& channel, std::string_view version, std::string_view installer) {
    // Values are given by position, so they must follow the order of Manifest's fields; swapping
    // two neighbouring strings would still compile.
    return Manifest{1,
                    std::string(k_update_app),
                    channel.channel,
                    std::string(k_update_target),
                    std::string(version),
                    "Fixes and improvements",
                    "2026-12-18T06:00:00Z",
                    expected_installer_url(channel, version),
                    installer.size(),
                    hash::sha256_hex(installer)};
}

std::string channel_document(const Channel& channel) {
    return json::serialize(channel);
}

}  // namespace zarn::update_protocol::testing
