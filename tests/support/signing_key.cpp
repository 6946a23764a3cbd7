#include "tests/support/signing_key.hpp"

#include <fmt/format.h>

namespace zarn::testing {

namespace stdfs = std::filesystem;

SigningKey::SigningKey(std::string_view name)
    : m_home(m_folder / "gnupg"),
      m_public_key(m_folder / "key.gpg"),
      m_armored_public_key(m_folder / "key.asc") {
    stdfs::create_directory(m_home);
    stdfs::permissions(m_home, stdfs::perms::owner_all);
    gpg(fmt::format("--passphrase '' --quick-gen-key '{} <signer@example.invalid>' ed25519 sign never",
                    name));
    gpg(fmt::format("--output '{}' --export", m_public_key.string()));
    gpg(fmt::format("--armor --output '{}' --export", m_armored_public_key.string()));
}

SigningKey::~SigningKey() {
    run_command(fmt::format("gpgconf --homedir '{}' --kill gpg-agent", m_home.string()));
}

void SigningKey::sign(const stdfs::path& file, const stdfs::path& signature) const {
    gpg(fmt::format("--yes --output '{}' --detach-sign '{}'", signature.string(), file.string()));
}

void SigningKey::gpg(std::string_view arguments) const {
    const CommandResult result =
        run_command(fmt::format("gpg --batch --no-tty --homedir '{}' {} 2>&1", m_home.string(), arguments));
    EXPECT_EQ(result.exit_code, 0) << arguments << "\n" << result.output;
}

}  // namespace zarn::testing
