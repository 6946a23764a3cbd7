#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::platform::secrets {

using Bytes = std::vector<std::uint8_t>;

// Sealing of secrets for the current user: AES-256-GCM under a per-user 32-byte key kept in the file
// "user-secret.key" (0600) of `key_folder`, a 0700 folder owned by the user. The key is made on first
// use; nothing is ever interactive. Sealed bytes open only with the same key: another user (or a
// replaced key) cannot open them.
class UserSecretBox {
public:
    static Result<UserSecretBox> open(const std::filesystem::path& key_folder);

    Result<Bytes> protect(std::span<const std::uint8_t> plain) const;
    Result<Bytes> unprotect(std::span<const std::uint8_t> sealed) const;

    ~UserSecretBox();
    UserSecretBox(UserSecretBox&&) noexcept = default;
    UserSecretBox& operator=(UserSecretBox&&) noexcept = default;

private:
    explicit UserSecretBox(Bytes key) : m_key(std::move(key)) {}
    Bytes m_key;
};

}  // namespace zarn::platform::secrets
