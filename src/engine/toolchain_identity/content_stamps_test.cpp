/*
 * Checks content stamps on a real temporary tree: which bytes special files contribute, how much a
 * repeated stamp reads, and whether a kept stamp ever differs from a fresh one. The last two
 * depend on the memo, which keeps a stamp only for files that had settled before they were read.
 * Those tests therefore call settle on the fake disk after their changes and before the stamps
 * they expect to be reused.
 */
#include "engine/toolchain_identity/content_stamps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "platform/fs/fake_disk.hpp"
#include "platform/fs/fd.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::toolchain_identity {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

using std::string_literals::operator""s;
using std::string_view_literals::operator""sv;

std::string stamp_of(const fs::path& root, const fs::path& file) {
    hash::Sha256 hash;
    stamp_platform_configuration_file(hash, root, file);
    return hash.finish_hex();
}

// Expected streams are written out as literals with embedded zero bytes, so they must arrive as
// views with a length; a plain C string would end at the first zero.
std::string digest_of(std::string_view bytes) {
    hash::Sha256 hash;
    hash.update(bytes);
    return hash.finish_hex();
}

// Every kind of entry that is no ordinary file is stamped unreadable at once.
TEST(ContentStamps, AFifoSocketDeviceOrFolderIsUnreadableWithoutAWait) {
    TempDir temp;
    const fs::path root = temp.path();
    write_tree_file(root / "cores" / "arduino" / "main.cpp", "int main() {}\n");
    // Placed among the ordinary sources, so the tree stamp further down meets the same entries as
    // the stamps of single files.
    const testing::SpecialFiles special(root / "cores" / "arduino");
    fs::create_directories(root / "cores" / "arduino" / "folder");
    const struct {
        const char* name;
        std::string_view expected;
    } rows[] = {
        {"pipe", "file\0cores/arduino/pipe\0unreadable\0\n"sv},
        {"pipe.h", "file\0cores/arduino/pipe.h\0unreadable\0\n"sv},
        {"socket", "file\0cores/arduino/socket\0unreadable\0\n"sv},
        {"null", "file\0cores/arduino/null\0unreadable\0\n"sv},
        {"folder", "file\0cores/arduino/folder\0unreadable\0\n"sv},
        {"main.cpp", "file\0cores/arduino/main.cpp\0readable\0\x0e\0\0\0\0\0\0\0int main() {}\n\n"sv},
    };
    // The row for main.cpp shows that an ordinary file beside the special ones is still read. Its
    // text is 14 bytes long, hence 0x0e and seven zero bytes, and the two line feeds at the end
    // are the file's own and the record's.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string stamp;
        // Opening a pipe for reading normally blocks until a writer appears, so a plain read would
        // hang the test here instead of failing it.
        testing::ends_without_a_wait(special, "the file's stamp",
                                     [&] { stamp = stamp_of(root, root / "cores" / "arduino" / row.name); });
        EXPECT_EQ(stamp, digest_of(row.expected));
    }
    std::string tree;
    // Repeats the check through the tree walk, which has to list these entries without waiting on
    // them either.
    testing::ends_without_a_wait(special, "the tree's stamp",
                                 [&] { tree = stamp_complete_tree(root / "cores", "cores-v1"); });
    EXPECT_TRUE(tree.starts_with("cores-v1"sv));
}

// A kept stamp is trusted by the identities of what it covers, not by reading it all again: a large
// file is read once per change.
TEST(ContentStamps, AKeptTreeStampReadsALargeFileOncePerChange) {
    TempDir temp;
    const fs::path folder = temp.path() / "cores";
    write_tree_file(folder / "arduino" / "small.h", "int small;\n");
    // 300 MiB, far more than anything else the stamps read, so the byte count shows directly how
    // often this file was read.
    constexpr off_t k_large = 300 * 1024 * 1024;
    {
        const platform::fs::Fd large(
            ::open((folder / "arduino" / "large.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        // Extending the file with ftruncate gives it its full size without writing the data; the
        // gap reads as zeros. The block closes the descriptor before the disk settles.
        ASSERT_EQ(::ftruncate(large.get(), k_large), 0);
    }
    // Only what settled before it was read is kept.
    platform::fs::testing::FakeDisk disk;
    disk.settle();
    // Three stamps in a row may read 300 MiB once plus less than 1 MiB for everything else. A
    // second read of the large file would bring the count to about 600 MiB, and a stamp that
    // skipped it would stay below the lower bound.
    const auto three_stamps = [&] {
        const std::uint64_t before = testing::bytes_read_by_this_process();
        const std::string first = stamp_complete_tree(folder, "cores-v1");
        EXPECT_EQ(stamp_complete_tree(folder, "cores-v1"), first);
        EXPECT_EQ(stamp_complete_tree(folder, "cores-v1"), first);
        const std::uint64_t read = testing::bytes_read_by_this_process() - before;
        EXPECT_GE(read, static_cast<std::uint64_t>(k_large));
        EXPECT_LT(read, static_cast<std::uint64_t>(k_large) + 1024 * 1024) << "the large file was read again";
        return first;
    };
    const std::string unchanged = three_stamps();

    {
        const platform::fs::Fd large(::open((folder / "arduino" / "large.bin").c_str(), O_WRONLY | O_CLOEXEC));
        // One zero byte at offset 150 MiB becomes "x". The size stays the same, and the difference
        // lies in the middle, where a stamp over just the start or the end would miss it.
        ASSERT_EQ(::pwrite(large.get(), "x", 1, k_large / 2), 1);
    }
    // Without this the new stamp would not be kept, each of the three calls would read the file
    // again, and the upper bound would fail.
    disk.settle();
    EXPECT_NE(three_stamps(), unchanged);
}

// What a kept stamp stands for moves with every change a fresh stamp would see, also one that puts
// the file's size and write time back.
TEST(ContentStamps, AKeptTreeStampFollowsEveryChangeOfItsTree) {
    TempDir temp;
    platform::fs::testing::FakeDisk disk;
    const fs::path folder = temp.path() / "variants";
    const fs::path pins = folder / "standard" / "pins_arduino.h";
    write_tree_file(pins, "#define PINS 20\n");
    write_tree_file(temp.path() / "elsewhere" / "extra.h", "int extra;\n");
    // The reference value: it lists and hashes the tree at each call and never asks the memo.
    // Folder, label and the prefix with its zero byte have to equal those of stamp_complete_tree,
    // and the separate memo key keeps the two results apart.
    const auto fresh = [&] {
        std::vector<fs::path> files;
        std::vector<fs::path> directories;
        collect_tree_inputs(folder, files, directories);
        return "variants-v1"s + '\0' + strong_content_stamp("fresh", folder, "variants-v1", files, directories);
    };
    // The changes build on each other, so their order matters: the link is made before its target
    // is edited, the file is added before it is removed, and the rename comes last because earlier
    // rows use paths below "standard".
    const struct {
        const char* name;
        std::function<void()> change;
    } rows[] = {
        {"unchanged", [] {}},
        {"an edit to the same size with the write time put back",
         [&] {
             // The times are saved before the edit and put back after it. With 20 replaced by 22
             // the size is equal as well, so a version made of size and write time alone would
             // still match.
             struct stat status {};
             ASSERT_EQ(::stat(pins.c_str(), &status), 0);
             testing::write_file(pins, "#define PINS 22\n");
             const timespec times[2] = {status.st_atim, status.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, pins.c_str(), times, 0), 0);
         }},
        {"a file added", [&] { write_tree_file(folder / "standard" / "more.h", "int more;\n"); }},
        {"a link to a file outside", [&] { fs::create_symlink(temp.path() / "elsewhere" / "extra.h", folder / "extra.h"); }},
        {"the linked file edited", [&] { testing::write_file(temp.path() / "elsewhere" / "extra.h", "int extra2;\n"); }},
        {"a file removed", [&] { fs::remove(folder / "standard" / "more.h"); }},
        {"a folder renamed", [&] { fs::rename(folder / "standard", folder / "mega"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        // Settled: what is read now may be kept.
        disk.settle();
        // The memo still holds the stamp from the row before. If the change went unnoticed, that
        // old stamp would come back here and differ from the fresh one.
        const std::string kept = stamp_complete_tree(folder, "variants-v1");
        EXPECT_EQ(kept, fresh());
        // Asked again with nothing changed, so an answer from the memo has to equal the computed
        // one, prefix included.
        EXPECT_EQ(stamp_complete_tree(folder, "variants-v1"), kept);
    }
}

}  // namespace
}  // namespace zarn::engine::toolchain_identity
