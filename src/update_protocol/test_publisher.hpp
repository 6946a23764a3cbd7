#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "update_protocol/signed_manifest.hpp"
#include "update_protocol/update_channel.hpp"

namespace zarn::update_protocol::testing {

// An update publisher with an Ed25519 key pair made for this run.
class TestPublisher {
public:
    TestPublisher();
    ~TestPublisher();
    TestPublisher(const TestPublisher&) = delete;
    TestPublisher& operator=(const TestPublisher&) = delete;

    // The signature of `message` as 128 lower-case hexadecimal digits.
    std::string sign_hex(std::string_view message) const;

    // An envelope document carrying `payload` and its signature.
    std::string envelope(std::string_view payload) const;

    // A channel on `base_url` (".../zarn-updates/...") signed by this publisher.
    Channel channel(std::string_view base_url) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
    std::string m_public_key_hex;
};

// A manifest payload that fits `channel` for an installer of `version` with this content.
Manifest manifest_for(const Channel& channel, std::string_view version, std::string_view installer);

// The channel as a channel document.
std::string channel_document(const Channel& channel);

}  // namespace zarn::update_protocol::testing
