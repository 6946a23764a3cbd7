/*
 * Turns the text of an envelope into a manifest, then checks a downloaded installer against that
 * manifest. verify_signed_manifest runs its stages in a fixed order and the first one that fails
 * decides the message, so moving a stage changes what callers see. The installer functions take
 * the manifest's size and digest as given, which is why the manifest has to come out of
 * verify_signed_manifest first. Nothing is kept between calls.
 */
#include "update_protocol/signed_manifest.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/hex/hex.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::update_protocol {

namespace {

using json::member;

constexpr std::size_t k_ed25519_key_size = 32;
constexpr std::size_t k_ed25519_signature_size = 64;
// Counted in bytes, not characters: a Chinese character of three UTF-8 bytes uses up three.
constexpr std::size_t k_notes_size_limit = 24576;

// Lets unique_ptr release the OpenSSL object on each return path of ed25519_verifies.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Plain Ed25519 (no context, no pre-hash); OpenSSL refuses a signature whose scalar is not reduced.
bool ed25519_verifies(std::string_view key, std::string_view signature, std::string_view message) {
    // Text that is valid hexadecimal but of the wrong length ends here: 126 digits decode to 63
    // bytes, so the caller reports an invalid signature, not a malformed one.
    if (key.size() != k_ed25519_key_size || signature.size() != k_ed25519_signature_size) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, KeyDeleter> public_key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a named
    // digest for this key type.
    if (!public_key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) {
        return false;
    }
    // Compare with 1 and not for truth: errors may come back as negative values, which would
    // convert to true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

bool fits_product(const Manifest& manifest, const text::SemanticVersion& version, const Channel& channel) {
    // Only the v1 channel limits the version itself: 1.0.77 passes, while 2.0.0 and 1.1.0-rc.1 do
    // not. Build metadata is refused below on every channel.
    const bool channel_rules = channel.channel != "v1" || (version.major == 1 && version.pre_release.empty());
    // Both digest tests are needed: the length alone would admit 64 arbitrary characters, and
    // decoding alone would admit a shorter digest. Both size limits are inclusive.
    return manifest.schema == 1 && manifest.app == k_update_app && manifest.target == k_update_target &&
           manifest.channel == channel.channel && version.build.empty() && channel_rules &&
           manifest.size >= 1 && manifest.size <= k_installer_size_limit && manifest.sha256.size() == 64 &&
           hex::decode(manifest.sha256).has_value() && manifest.notes.size() <= k_notes_size_limit;
}

// The operating system's text followed by " (os error N)".
std::string system_text(const platform::fs::SystemError& error) {
    return fmt::format("{} (os error {})", error.text(), error.code);
}

}  // namespace

std::string expected_installer_url(const Channel& channel, std::string_view version) {
    return fmt::format("{}{}/ZARN-V{}-{}.tar.gz", channel.download_prefix, version, version, k_update_target);
}

Result<Manifest> verify_signed_manifest(std::string_view body, const Channel& channel) {
    // Comes before parsing so that the limit also bounds the parser's work; a body of exactly
    // 65536 bytes passes.
    if (body.size() > k_envelope_size_limit) {
        return fail(std::string(k_envelope_too_large));
    }
    const Result<Envelope> envelope = json::read_document<Envelope>(body, json::Utf8Check::strings_taken);
    if (!envelope) {
        return fail("更新清单格式错误");
    }
    const std::optional<std::string> key = hex::decode(channel.public_key);
    if (!key) {
        return fail("更新公钥格式错误");
    }
    const std::optional<std::string> signature = hex::decode(envelope->signature);
    if (!signature) {
        return fail("更新签名格式错误");
    }
    // The signature covers the payload string as it stands after JSON unescaping, so re-indenting
    // the inner document breaks it even though its values are the same.
    if (!ed25519_verifies(*key, *signature, envelope->payload)) {
        return fail(std::string(k_signature_invalid));
    }
    Result<Manifest> manifest =
        json::read_document<Manifest>(envelope->payload, json::Utf8Check::strings_taken);
    if (!manifest) {
        return fail("更新内容格式错误");
    }
    // fits_product needs the parsed version, so a bad version is reported ahead of any other
    // content mismatch.
    const std::optional<text::SemanticVersion> version = text::parse_semantic_version(manifest->version);
    if (!version) {
        return fail(std::string(k_update_version_invalid));
    }
    if (!fits_product(*manifest, *version, channel)) {
        return fail("更新内容与当前产品或平台不匹配");
    }
    // A valid signature does not settle the address. The URL must equal the expected one character
    // for character, so other letter case or an added query fails. The prefix is checked as well,
    // because a Channel can be passed in without having gone through configured_update_channel.
    if (!is_allowed_update_address(channel.download_prefix) ||
        manifest->url != expected_installer_url(channel, manifest->version)) {
        return fail("安装包下载地址未获授权");
    }
    return manifest;
}

// The running version is parsed first, so its message wins when both versions are invalid.
Result<bool> is_newer_version(const Manifest& manifest, std::string_view running_version) {
    const std::optional<text::SemanticVersion> running = text::parse_semantic_version(running_version);
    if (!running) {
        return fail("当前版本号无效");
    }
    const std::optional<text::SemanticVersion> offered = text::parse_semantic_version(manifest.version);
    if (!offered) {
        return fail(std::string(k_update_version_invalid));
    }
    // Strictly greater: the same version is not an update, nor is 1.0.76+5 over 1.0.76, since
    // build metadata has no precedence.
    return text::compare_precedence(*offered, *running) > 0;
}

Result<platform::fs::Fd> open_installer(const std::filesystem::path& path) {
    platform::fs::SystemResult<platform::fs::Fd> file =
        platform::fs::open_ordinary_file(path, platform::fs::FinalLink::refuse);
    if (!file) {
        const platform::fs::SystemError& error = file.error();
        return fail("无法读取安装包：{}", error.code == platform::fs::k_not_ordinary_file
                                              ? platform::fs::open_error_text(error)
                                              : system_text(error));
    }
    return std::move(*file);
}

Result<void> verify_installer(const platform::fs::Fd& file, const Manifest& manifest) {
    struct stat status {};
    // The rewind makes the digest cover the whole file even if the descriptor has been read from
    // before.
    if (platform::fs::disk::look(file.get(), status) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0) {
        return fail(system_text(platform::fs::last_system_error().error()));
    }
    if (static_cast<std::uint64_t>(status.st_size) != manifest.size) {
        return fail("安装包大小不符，请重新下载");
    }
    hash::Sha256 digest;
    const auto fed = platform::fs::feed_open_file(digest, file, manifest.size);
    if (!fed) {
        // A file that grew while it was read is as wrong as one of the wrong length.
        return fed.error().kind == platform::fs::DigestError::Kind::too_large
                   ? fail("安装包大小不符，请重新下载")
                   : fail(system_text(fed.error().system));
    }
    // The file may have shrunk since its status was taken, in which case fewer bytes arrive than
    // the size check promised.
    if (*fed != manifest.size) {
        return fail("安装包大小不符，请重新下载");
    }
    // finish_hex is compared as lower-case text, while a manifest may carry its digest in upper
    // case.
    if (digest.finish_hex() != text::to_ascii_lowercase(manifest.sha256)) {
        return fail("安装包校验失败，请重新下载");
    }
    return {};
}

// The descriptor is not handed back; a caller that goes on to use the very file it checked calls
// the two steps itself and keeps the Fd.
Result<void> verify_installer_file(const std::filesystem::path& path, const Manifest& manifest) {
    return verify_installer(ZARN_TRY(open_installer(path)), manifest);
}

}  // namespace zarn::update_protocol
