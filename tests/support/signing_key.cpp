#include "tests/support/signing_key.hpp"

#include <fmt/format.h>

namespace zarn::testing {

namespace stdfs = std::filesystem;

namespace {

// The times an expired key lives in: made, used an hour later and expired a day after, all in 2020.
constexpr std::string_view k_expired_key_made = "--faked-system-time 20200101T000000!";
constexpr std::string_view k_expired_key_used = "--faked-system-time 20200101T010000!";

}  // namespace

SigningKey::SigningKey(std::string_view name, SigningKeyState state)
    : m_state(state),
      m_home(m_folder / "gnupg"),
      m_public_key(m_folder / "key.gpg"),
      m_armored_public_key(m_folder / "key.asc") {
    stdfs::create_directory(m_home);
    stdfs::permissions(m_home, stdfs::perms::owner_all);
    const bool expired = state == SigningKeyState::expired;
    gpg(fmt::format("{} --passphrase '' --quick-gen-key '{} <signer@example.invalid>' ed25519 sign {}",
                    expired ? k_expired_key_made : "", name, expired ? "1d" : "never"));
    gpg(fmt::format("--output '{}' --export", m_public_key.string()));
    gpg(fmt::format("--armor --output '{}' --export", m_armored_public_key.string()));
    if (state == SigningKeyState::revoked) {
        // The signing home keeps the key usable; the exported public key carries the revocation that gpg
        // stored with the new key (its armour line masked by a colon), joined in a home of its own.
        for (const auto& entry : stdfs::directory_iterator(m_home / "openpgp-revocs.d")) {
            std::string certificate = read_file(entry.path());
            certificate.replace(certificate.find(":-----BEGIN"), 1, "");
            write_file(m_folder / "revocation.asc", certificate);
        }
        const stdfs::path published = m_folder / "published";
        stdfs::create_directory(published);
        stdfs::permissions(published, stdfs::perms::owner_all);
        gpg(fmt::format("--import '{}'", m_public_key.string()), published);
        gpg(fmt::format("--import '{}'", (m_folder / "revocation.asc").string()), published);
        gpg(fmt::format("--yes --output '{}' --export", m_public_key.string()), published);
        gpg(fmt::format("--yes --armor --output '{}' --export", m_armored_public_key.string()), published);
        run_command(fmt::format("gpgconf --homedir '{}' --kill gpg-agent", published.string()));
    }
}

SigningKey::~SigningKey() {
    run_command(fmt::format("gpgconf --homedir '{}' --kill gpg-agent", m_home.string()));
}

void SigningKey::sign(const stdfs::path& file, const stdfs::path& signature) const {
    gpg(fmt::format("{} --yes --output '{}' --detach-sign '{}'",
                    m_state == SigningKeyState::expired ? k_expired_key_used : "", signature.string(),
                    file.string()));
}

void SigningKey::gpg(std::string_view arguments) const {
    gpg(arguments, m_home);
}

void SigningKey::gpg(std::string_view arguments, const stdfs::path& home) const {
    const CommandResult result =
        run_command(fmt::format("gpg --batch --no-tty --homedir '{}' {} 2>&1", home.string(), arguments));
    EXPECT_EQ(result.exit_code, 0) << arguments << "\n" << result.output;
}

}  // namespace zarn::testing
