#include "platform/fs/file_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

using zarn::testing::TempDir;
using zarn::testing::write_file;

constexpr std::size_t k_mib = 1024 * 1024;

// Bytes that differ from block to block, so that a block fed twice, skipped or out of order shows.
std::string varied_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<char>((index * 2654435761U) >> 13);
    }
    return bytes;
}

Fd open_at(const std::filesystem::path& path, off_t offset) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(file.valid());
    EXPECT_EQ(::lseek(file.get(), offset, SEEK_SET), offset);
    return file;
}

TEST(FileDigest, TheRestOfTheFileIsHashedInOrderOnEitherSideOfTheReadAhead) {
    // Small files are read block by block on the caller's thread; past 1 MiB the rest is read ahead on
    // another thread. Sizes on and around that point and the read-ahead's own blocks, and a start that
    // is not the file's beginning.
    struct Case {
        std::size_t size;
        off_t offset;
    };
    const Case cases[] = {{0, 0},
                          {1, 0},
                          {64 * 1024 + 7, 0},
                          {k_mib, 0},
                          {k_mib + 1, 0},
                          {k_mib + 256 * 1024, 0},
                          {5 * k_mib + 12345, 0},
                          {5 * k_mib + 12345, 777}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes from " << c.offset);
        const std::string bytes = varied_bytes(c.size);
        write_file(dir / "file", bytes);
        const auto digest = sha256_of_open_file(open_at(dir / "file", c.offset));
        ASSERT_TRUE(digest.has_value());
        EXPECT_EQ(*digest,
                  hash::sha256_hex(std::string_view(bytes).substr(static_cast<std::size_t>(c.offset))));
        hash::Sha256 fed;
        const auto count = feed_open_file(fed, open_at(dir / "file", c.offset));
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(*count, c.size - static_cast<std::size_t>(c.offset));
    }
}

TEST(FileDigest, AFileLargerThanTheLimitIsRefusedBeforeOrDuringTheReadAhead) {
    TempDir dir;
    write_file(dir / "file", varied_bytes(3 * k_mib));
    for (const std::size_t limit : {k_mib / 2, 2 * k_mib, 3 * k_mib - 1}) {
        SCOPED_TRACE(limit);
        const auto digest = sha256_of_open_file(open_at(dir / "file", 0), limit);
        ASSERT_FALSE(digest.has_value());
        EXPECT_EQ(digest.error().kind, DigestError::Kind::too_large);
    }
    EXPECT_TRUE(sha256_of_open_file(open_at(dir / "file", 0), 3 * k_mib).has_value());
}

TEST(FileDigest, AFailedReadIsReportedWithItsError) {
    // A folder opened for reading fails every read with EISDIR.
    TempDir dir;
    Fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const auto digest = sha256_of_open_file(folder);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().kind, DigestError::Kind::read_failed);
    EXPECT_EQ(digest.error().system.code, EISDIR);
}

}  // namespace
}  // namespace zarn::platform::fs
