#include "platform/fs/content_digest_store.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/content_stream.hpp"
#include "platform/fs/file_memo.hpp"
#include "tests/support/files_made.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

using zarn::testing::rewrite_keeping_times;
using zarn::testing::TempDir;
using zarn::testing::write_file;

constexpr std::size_t k_file_bytes = 1024 * 1024;

// A start far after every file the test writes: those files count as settled.
std::timespec settled_start() {
    std::timespec start = file_clock_now();
    start.tv_sec += 3600;
    return start;
}

// Two library-sized files and a store for them, as one process and then the next one see them.
struct TwoFiles {
    TempDir temp;
    std::filesystem::path a = temp / "a.cpp";
    std::filesystem::path b = temp / "b.h";
    std::filesystem::path record = temp / "cache" / "content-digests-v1";

    TwoFiles() {
        write_file(a, std::string(k_file_bytes, 'a'));
        write_file(b, std::string(k_file_bytes, 'b'));
        reset_file_memos();
    }

    ContentDigestStore& store() const { return *m_store; }

    ContentStream stream(std::timespec start = settled_start()) const {
        ContentStream stream(start, nullptr, &store());
        stream.stamped_file(a, 2 * k_file_bytes);
        stream.sized_file(b);
        return stream;
    }

    // The bytes a new stream reads, and whether its digest is that of the files as they are.
    std::uint64_t bytes_read_by_a_stream() const {
        const std::uint64_t before = zarn::testing::bytes_read_by_this_process();
        const ContentStream taken = stream();
        const std::uint64_t read = zarn::testing::bytes_read_by_this_process() - before;
        EXPECT_EQ(taken.digest(), taken.read_digest());
        return read;
    }

    // A process that reads both files and writes its store, then the start of the next one.
    void first_process_then_restart(std::timespec start = settled_start()) const {
        ASSERT_TRUE(stream(start).digest());
        ASSERT_TRUE(store().write());
        reset_file_memos();
        m_store = std::make_unique<ContentDigestStore>(record);
    }

    mutable std::unique_ptr<ContentDigestStore> m_store = std::make_unique<ContentDigestStore>(record);
};

TEST(ContentDigestStore, ARestartedProcessTakesTheKeptDigestsWithoutReadingTheFiles) {
    const TwoFiles files;
    files.first_process_then_restart();
    EXPECT_LT(files.bytes_read_by_a_stream(), k_file_bytes / 4) << "a kept file was read again";
    EXPECT_LT(files.bytes_read_by_a_stream(), k_file_bytes / 4) << "a second stream of the process";
}

// Whatever moved since the record was written, every file it no longer stands for is read again, and
// a record that is not whole and sound stands for none.
TEST(ContentDigestStore, AFileThatMovedOrARecordThatIsNotSoundIsReadAgain) {
    const auto flip_byte = [](const std::filesystem::path& file, std::size_t at) {
        std::string bytes = zarn::testing::read_file(file);
        ASSERT_LT(at, bytes.size());
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        write_file(file, bytes);
    };
    struct Case {
        const char* name;
        std::function<void(const TwoFiles&)> change;
        std::uint64_t read_at_least;
    };
    const Case cases[] = {
        {"rewritten with the same size and times",
         [](const TwoFiles& files) { rewrite_keeping_times(files.a, std::string(k_file_bytes, 'c')); },
         k_file_bytes},
        {"replaced by a copy with its bytes and times (another inode)",
         [](const TwoFiles& files) {
             const std::filesystem::path copy = files.temp / "copy";
             std::filesystem::copy_file(files.b, copy);
             struct stat old {};
             ASSERT_EQ(::stat(files.b.c_str(), &old), 0);
             const std::timespec times[2] = {old.st_atim, old.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
             std::filesystem::rename(copy, files.b);
         },
         k_file_bytes},
        {"record cut off",
         [](const TwoFiles& files) {
             std::filesystem::resize_file(files.record, std::filesystem::file_size(files.record) - 1);
         },
         2 * k_file_bytes},
        {"record with a byte of an entry's digest changed",
         [&](const TwoFiles& files) {
             flip_byte(files.record, std::filesystem::file_size(files.record) - 40);
         },
         2 * k_file_bytes},
        {"record of another format", [&](const TwoFiles& files) { flip_byte(files.record, 0); },
         2 * k_file_bytes},
        {"record that is a folder",
         [](const TwoFiles& files) {
             std::filesystem::remove(files.record);
             std::filesystem::create_directory(files.record);
         },
         2 * k_file_bytes},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const TwoFiles files;
        files.first_process_then_restart();
        row.change(files);
        EXPECT_GE(files.bytes_read_by_a_stream(), row.read_at_least);
    }
}

TEST(ContentDigestStore, OnlyWhatHadSettledWhenItWasReadIsKept) {
    const TwoFiles files;
    // Written just now: the files could change again within their times' tick.
    files.first_process_then_restart(file_clock_now());
    EXPECT_GE(files.bytes_read_by_a_stream(), 2 * k_file_bytes);
    EXPECT_FALSE(std::filesystem::exists(files.record)) << "a record of nothing kept";
}

// A stamped read with a smaller bound than the one the digest was kept under finds the file too large,
// as a read of it would.
TEST(ContentDigestStore, AKeptDigestIsNoReadBeyondAStampedReadsBound) {
    for (const bool restarted : {true, false}) {
        SCOPED_TRACE(restarted ? "taken from the store" : "taken from the memo");
        const TwoFiles files;
        if (restarted) {
            files.first_process_then_restart();
        } else {
            ASSERT_TRUE(files.stream().digest());
        }
        ContentStream bounded(settled_start(), nullptr, &files.store());
        bounded.stamped_file(files.a, k_file_bytes - 1);
        EXPECT_EQ(bounded.digest(), bounded.read_digest());
        ContentStream whole(settled_start(), nullptr, &files.store());
        whole.stamped_file(files.a, k_file_bytes);
        EXPECT_NE(bounded.digest(), whole.digest());
    }
}

// A full store makes room for what this process keeps by dropping what it read and did not use.
TEST(ContentDigestStore, AFullStoreDropsWhatTheProcessDidNotUse) {
    const TempDir temp;
    ContentDigestStore store(temp / "content-digests-v1");
    const FileVersion version{FileIdentity{1, 2, 3, {4, 5}, {6, 7}}, std::nullopt};
    const FileContent content{3, {}};
    for (std::size_t index = 0; index < ContentDigestStore::k_max_entries; ++index) {
        store.keep("content-file:" + std::to_string(index), temp.path(), version, content);
    }
    ASSERT_TRUE(store.write());
    ContentDigestStore next(temp / "content-digests-v1");
    EXPECT_EQ(next.find("content-file:1", temp.path(), version), content) << "read back";
    next.keep("content-file:new", temp.path(), version, content);
    EXPECT_EQ(next.find("content-file:new", temp.path(), version), content);
    EXPECT_EQ(next.find("content-file:1", temp.path(), version), content) << "used by this process";
    EXPECT_EQ(next.find("content-file:2", temp.path(), version), std::nullopt);
    EXPECT_EQ(next.find("content-file:1", temp.path(),
                         FileVersion{FileIdentity{1, 2, 3, {4, 5}, {6, 8}}, std::nullopt}),
              std::nullopt)
        << "another change time";
}

// A write is asked for after every compile, and each try encodes the whole store: one that failed (a full
// disk) is tried again with the next digest kept or after a bounded number of asks, never at every ask,
// and once a write succeeds the record holds all that was kept meanwhile.
TEST(ContentDigestStore, AFailedWriteIsNotRepeatedByEveryLaterAsk) {
    const TempDir temp;
    const std::filesystem::path record = temp / "cache" / "content-digests-v1";
    // A folder with a file in it where the record goes: every write fails once its bytes are down.
    std::filesystem::create_directories(record);
    write_file(record / "in-the-way", "");
    testing::FilesMade made(record.parent_path());
    ContentDigestStore store(record);
    const FileVersion version{FileIdentity{1, 2, 3, {4, 5}, {6, 7}}, std::nullopt};
    const auto keep = [&](const std::string& key) {
        store.keep("content-file:" + key, temp.path(), version, FileContent{3, {}});
    };
    const auto ask = [&](std::size_t times) {
        for (std::size_t index = 0; index < times; ++index) {
            (void)store.write();
        }
        return made.since();
    };
    keep("before");
    EXPECT_FALSE(store.write());
    ASSERT_EQ(made.since(), 1) << "a write tried";
    EXPECT_EQ(ask(ContentDigestStore::k_retry_after_writes - 1), 0) << "nothing new kept: not tried again";
    EXPECT_EQ(ask(1), 1) << "tried again at the bound";
    keep("during");
    EXPECT_EQ(ask(1), 1) << "tried again with a digest kept";
    std::filesystem::remove_all(record);
    EXPECT_EQ(ask(ContentDigestStore::k_retry_after_writes - 1), 0);
    keep("after");
    EXPECT_TRUE(store.write());
    EXPECT_EQ(made.since(), 1);
    EXPECT_EQ(ask(ContentDigestStore::k_retry_after_writes * 2), 0) << "written: nothing to try again";
    ContentDigestStore next(record);
    for (const char* key : {"before", "during", "after"}) {
        EXPECT_EQ(next.find(std::string("content-file:") + key, temp.path(), version), (FileContent{3, {}}))
            << key;
    }
}

// A stick's FAT or exFAT answers its write time for the change time: an edit with the write time put back
// would find the old digest in the next process.
TEST(ContentDigestStore, OnlyAFileSystemThatDatesChangesOfItsOwnIsKept) {
    const struct {
        const char* name;
        std::int64_t type;
        bool dated;
    } rows[] = {
        {"ext4", EXT4_SUPER_MAGIC, true},   {"btrfs", BTRFS_SUPER_MAGIC, true}, {"tmpfs", TMPFS_MAGIC, true},
        {"xfs", XFS_SUPER_MAGIC, true},     {"overlay", OVERLAYFS_SUPER_MAGIC, true},
        {"vfat", MSDOS_SUPER_MAGIC, false}, {"exfat", EXFAT_SUPER_MAGIC, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dates_changes_independently(row.type), row.dated);
    }
    const TempDir temp;
    ContentDigestStore store(temp / "content-digests-v1");
    const FileVersion version{FileIdentity{1, 2, 3, {4, 5}, {6, 7}}, std::nullopt};
    store.keep("content-file:gone", temp / "gone", version, FileContent{3, {}});
    EXPECT_EQ(store.find("content-file:gone", temp / "gone", version), std::nullopt)
        << "a file system that cannot be told is not trusted";
}

}  // namespace
}  // namespace zarn::platform::fs
