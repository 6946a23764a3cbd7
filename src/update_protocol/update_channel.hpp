#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::update_protocol {

// Where update offers come from and who must have signed them.
struct Channel {
    std::string endpoint;         // address of the signed envelope
    std::string download_prefix;  // every installer address starts with it
    std::string public_key;       // the signer's Ed25519 public key, hexadecimal
    std::string channel;          // the channel name every manifest must carry

    friend bool operator==(const Channel&, const Channel&) = default;
};

const json::Record<Channel>& json_record(json::Tag<Channel>);

// The environment setting naming a channel document that takes the built-in channel's place.
inline constexpr std::string_view k_update_channel_setting = "ZARN_UPDATE_CHANNEL_PATH";

// The platform name of this build's installers and manifests.
inline constexpr std::string_view k_update_target = "linux-x86_64";

// Reads a channel document: one object with exactly the four members, all texts.
Result<Channel> read_update_channel(std::string_view text);

// The publisher's channel, built in.
Result<Channel> default_update_channel();

// The channel named by the setting's value, or the built-in one when the setting is absent. A channel
// document may reach its service only over https, or over http on the loopback host.
Result<Channel> configured_update_channel(const std::optional<std::string>& channel_path);

// True for an https address, and for an http address on 127.0.0.1 or [::1].
bool is_allowed_update_address(std::string_view url);

}  // namespace zarn::update_protocol
