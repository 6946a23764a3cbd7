#pragma once

#include <filesystem>
#include <string_view>

#include "tests/support/test_support.hpp"

namespace zarn::testing {

// An OpenPGP signing key made for one test by Debian's GnuPG, in a home of its own whose agent is
// stopped with it. Tests that use it require "gpg".
class SigningKey {
public:
    // `name` tells two keys of one test apart.
    explicit SigningKey(std::string_view name = "Index Signer");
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

    TempDir m_folder;
    std::filesystem::path m_home;
    std::filesystem::path m_public_key;
    std::filesystem::path m_armored_public_key;
};

}  // namespace zarn::testing
