#include "platform/secrets/user_secret.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::secrets {
namespace {

using zarn::testing::TempDir;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(UserSecret, SealedBytesOpenOnlyUnderTheSameKey) {
    TempDir temp;
    auto box = UserSecretBox::open(temp / "keys");
    ASSERT_TRUE(box) << box.error().message;
    const Bytes sealed = box->protect(bytes_of("sk-secret-123")).value();
    const std::string sealed_text(sealed.begin(), sealed.end());
    EXPECT_EQ(sealed_text.find("sk-secret-123"), std::string::npos);
    // The key file survives: a second box (a restart) opens what the first sealed.
    EXPECT_EQ(UserSecretBox::open(temp / "keys")->unprotect(sealed).value(), bytes_of("sk-secret-123"));

    struct stat folder {};
    struct stat key {};
    ASSERT_EQ(::stat((temp / "keys").c_str(), &folder), 0);
    ASSERT_EQ(::stat((temp / "keys/user-secret.key").c_str(), &key), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    // Another user's key (another key folder) cannot open them, nor can damaged bytes be opened.
    EXPECT_FALSE(UserSecretBox::open(temp / "other")->unprotect(sealed));
    Bytes damaged = sealed;
    damaged.back() ^= 1;
    EXPECT_FALSE(box->unprotect(damaged));
}

TEST(UserSecret, AKeyFileOthersMayReadIsRefused) {
    TempDir temp;
    ASSERT_TRUE(UserSecretBox::open(temp / "keys"));
    ASSERT_EQ(::chmod((temp / "keys/user-secret.key").c_str(), 0644), 0);
    EXPECT_FALSE(UserSecretBox::open(temp / "keys"));
}

}  // namespace
}  // namespace zarn::platform::secrets
