#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "cli/command_line/settings.hpp"

namespace zarn::cli {

// The setting that names the OpenPGP public key file (binary, as "gpg --export" writes it) Arduino's
// own indexes must be signed with: the main package index and the library index. Third-party indexes
// carry no signature by that key and are never checked.
inline constexpr std::string_view k_index_signing_key_setting = "index_signing_key";

// The configured key file; none when the setting is unset or empty, and the indexes go unchecked.
std::optional<std::filesystem::path> index_signing_key(const CliSettings& settings);

// A detached signature is a few hundred bytes; nothing larger is read.
inline constexpr std::size_t k_max_signature_bytes = 64 * 1024;

// Where an index's detached signature is published: ".sig" after the address's path.
std::string signature_url(std::string_view index_url);

// Checks with Debian's gpgv that `signature` is a valid detached OpenPGP signature of exactly `data`
// by the key in `key_file`, the only keyring gpgv sees (in a private home of its own). Fails with a
// text naming the index at `index_url` otherwise.
Result<void> verify_index_signature(const std::filesystem::path& key_file, std::string_view index_url,
                                    std::string_view data, std::string_view signature);

// Fetches the signature published beside the index at `index_url` (http, https or file) and checks
// it as `verify_index_signature` does. A missing signature fails.
Result<void> verify_published_signature(const std::filesystem::path& key_file, std::string_view index_url,
                                        std::string_view data);

}  // namespace zarn::cli
