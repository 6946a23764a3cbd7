/*
 * Keeps a random per-user key in a private file and uses it to seal and open byte strings. Opening
 * a box reads the key file or creates it, and the box then holds the key in memory until it is
 * destroyed. Sealing writes a format byte, a fresh nonce, the ciphertext and the tag into one
 * buffer; unsealing takes the same layout apart and returns the plain bytes once the tag has
 * matched.
 */
#include "platform/secrets/user_secret.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/fs/fd.hpp"
#include "platform/fs/private_temp_root.hpp"

namespace zarn::platform::secrets {

namespace {

constexpr std::size_t k_key_bytes = 32;
constexpr std::size_t k_nonce_bytes = 12;
constexpr std::size_t k_tag_bytes = 16;
// Marks the format, so that a later scheme can tell its own bytes apart.
constexpr std::uint8_t k_format = 1;

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

Result<Bytes> read_key(const fs::Fd& file, const std::filesystem::path& path) {
    struct stat status {};
    // Checks the opened descriptor, not the path, so the file examined is the one read below. Any
    // permission bit for group or others refuses it: 0644 & 077 leaves 044, while 0600 leaves 0.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0) {
        return fail("the user key {} is not a private file of this user", path.string());
    }
    // One byte more than a key, so that a file that is too long shows up as a count of 33 instead
    // of passing as its first 32 bytes.
    Bytes key(k_key_bytes + 1);
    const ssize_t count = ::read(file.get(), key.data(), key.size());
    if (count != static_cast<ssize_t>(k_key_bytes)) {
        OPENSSL_cleanse(key.data(), key.size());
        return fail("the user key {} is damaged", path.string());
    }
    key.resize(k_key_bytes);
    return key;
}

Result<Bytes> create_key(const std::filesystem::path& path) {
    // O_EXCL makes creation fail if the name already exists, so a key that other sealed data
    // depends on is never overwritten.
    fs::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return std::unexpected(Error{fs::SystemError{errno}.text()});
    }
    Bytes key(k_key_bytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        ::unlink(path.c_str());
        return fail("no random bytes for the user key");
    }
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    // Synced before the key is used, so that data sealed with it does not outlive the key after a
    // crash. On failure the file is removed, since a partial key would be refused at every later
    // open.
    if (!fs::write_all(file, bytes) || ::fsync(file.get()) != 0) {
        ::unlink(path.c_str());
        return fail("cannot write the user key {}", path.string());
    }
    return key;
}

}  // namespace

Result<UserSecretBox> UserSecretBox::open(const std::filesystem::path& key_folder) {
    std::error_code ignored;
    std::filesystem::create_directories(key_folder.parent_path(), ignored);
    ZARN_TRY(fs::ensure_private_folder(key_folder, ::getuid()));
    const std::filesystem::path path = key_folder / "user-secret.key";
    fs::Fd existing(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (existing.valid()) {
        return UserSecretBox(ZARN_TRY(read_key(existing, path)));
    }
    // Only a missing file leads to a new key; other failures, such as a symbolic link refused by
    // O_NOFOLLOW, end here.
    if (errno != ENOENT) {
        return fail("cannot open the user key {}: {}", path.string(), fs::SystemError{errno}.text());
    }
    auto created = create_key(path);
    if (created) {
        return UserSecretBox(std::move(*created));
    }
    // Another process made it first.
    fs::Fd raced(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // With no file to read after all, the creation error is the one that tells the cause.
    if (!raced.valid()) {
        return std::unexpected(created.error());
    }
    return UserSecretBox(ZARN_TRY(read_key(raced, path)));
}

UserSecretBox::~UserSecretBox() {
    // A box that was moved from holds an empty vector, so this wipes nothing there.
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

Result<Bytes> UserSecretBox::protect(std::span<const std::uint8_t> plain) const {
    // GCM adds no padding, so the ciphertext is as long as the plain bytes: 5 bytes seal into 1 +
    // 12 + 5 + 16 = 34.
    Bytes sealed(1 + k_nonce_bytes + plain.size() + k_tag_bytes);
    sealed[0] = k_format;
    std::uint8_t* nonce = sealed.data() + 1;
    std::uint8_t* out = nonce + k_nonce_bytes;
    Cipher context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    // The nonce must be new for each call, because repeating one under the same key breaks GCM.
    // The tag exists only after the final step, hence the order.
    if (!context || RAND_bytes(nonce, static_cast<int>(k_nonce_bytes)) != 1 ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, m_key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &written, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(k_tag_bytes),
                            out + plain.size()) != 1) {
        return fail("sealing failed");
    }
    return sealed;
}

Result<Bytes> UserSecretBox::unprotect(std::span<const std::uint8_t> sealed) const {
    // Empty plain bytes seal to 29 bytes, the least accepted; the check also keeps the subtraction
    // below from wrapping.
    if (sealed.size() < 1 + k_nonce_bytes + k_tag_bytes || sealed[0] != k_format) {
        return fail("not sealed bytes");
    }
    const std::uint8_t* nonce = sealed.data() + 1;
    const std::size_t length = sealed.size() - 1 - k_nonce_bytes - k_tag_bytes;
    const std::uint8_t* cipher = nonce + k_nonce_bytes;
    Bytes plain(length);
    Cipher context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    // A copy, because the control call takes a non-const pointer.
    Bytes tag(cipher + length, cipher + length + k_tag_bytes);
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, m_key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(context.get(), plain.data(), &written, cipher, static_cast<int>(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(k_tag_bytes), tag.data()) !=
            1 ||
        EVP_DecryptFinal_ex(context.get(), plain.data() + written, &last) != 1) {
        // Decryption fills the buffer before the final step checks the tag, so unverified output
        // is wiped.
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail("the sealed bytes do not open with this user's key");
    }
    return plain;
}

}  // namespace zarn::platform::secrets
