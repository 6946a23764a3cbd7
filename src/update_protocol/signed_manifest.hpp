#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"
#include "platform/fs/fd.hpp"
#include "update_protocol/update_channel.hpp"

namespace zarn::update_protocol {

// An update offer, read from the signed payload of an envelope.
struct Manifest {
    std::uint32_t schema = 0;
    std::string app;
    std::string channel;
    std::string target;
    std::string version;
    std::string notes;
    std::string published_at;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// What the update service serves: the manifest text and its signature.
struct Envelope {
    std::string payload;
    std::string signature;  // Ed25519 over the payload's bytes, hexadecimal

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

const json::Record<Manifest>& json_record(json::Tag<Manifest>);
const json::Record<Envelope>& json_record(json::Tag<Envelope>);

inline constexpr std::size_t k_envelope_size_limit = 65536;
inline constexpr std::uint64_t k_installer_size_limit = 512ull * 1024 * 1024;
inline constexpr std::string_view k_update_app = "zarn-build-engine-v91";

inline constexpr std::string_view k_envelope_too_large = "更新清单过大";
inline constexpr std::string_view k_signature_invalid = "更新签名验证失败，未下载或运行安装包";
inline constexpr std::string_view k_update_version_invalid = "更新版本号无效";

// The address the installer of `version` must be fetched from.
std::string expected_installer_url(const Channel& channel, std::string_view version);

// The manifest of an envelope body, once its signature verifies with the channel's key and the
// manifest fits the product, this platform and the channel. Nothing of the payload is read before the
// signature holds; every failure names only the stage that failed.
Result<Manifest> verify_signed_manifest(std::string_view body, const Channel& channel);

// Whether the offered version takes precedence over `running_version`.
Result<bool> is_newer_version(const Manifest& manifest, std::string_view running_version);

// Opens a downloaded installer for reading: an ordinary file, no final link.
Result<platform::fs::Fd> open_installer(const std::filesystem::path& path);

// Checks the open installer, read from its start, against the manifest's size and SHA-256 digest. A
// file of the wrong length is refused without reading it.
Result<void> verify_installer(const platform::fs::Fd& file, const Manifest& manifest);

// Both, for an installer that is checked and left.
Result<void> verify_installer_file(const std::filesystem::path& path, const Manifest& manifest);

}  // namespace zarn::update_protocol
