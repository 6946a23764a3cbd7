#pragma once

#include <filesystem>
#include <string_view>

#include "tests/support/test_support.hpp"

namespace zarn::testing {

// How a signing key stands when a signature is checked: good, expired (made and used in 2020 for one
// day, by the faked clock of gpg) or revoked (its own revocation certificate imported before export).
enum class SigningKeyState { good, expired, revoked };

// An OpenPGP signing key made for one test by Debian's GnuPG, in a home of its own whose agent is
// stopped with it. Tests that use it require "gpg".
class SigningKey {
public:
    // `name` tells two keys of one test apart.
    explicit SigningKey(std::string_view name = "Index Signer", SigningKeyState state = SigningKeyState::good);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The public key as "gpg --export" writes it (binary).
    const std::filesystem::path& public_key() const { return m_public_key; }
    // The same key ASCII-armored ("gpg --export --armor").
    const std::filesystem::path& armored_public_key() const { return m_armored_public_key; }

    // Writes the binary detached signature of `file` to `signature` ("gpg --detach-sign").
    void sign(const std::filesystem::path& file, const std::filesystem::path& signature) const;

private:
    void gpg(std::string_view arguments) const;
    void gpg(std::string_view arguments, const std::filesystem::path& home) const;

    SigningKeyState m_state;
    TempDir m_folder;
    std::filesystem::path m_home;
    std::filesystem::path m_public_key;
    std::filesystem::path m_armored_public_key;
};

}  // namespace zarn::testing
