/*
 * Checks the baseline against digests assembled by hand, so a change to the hashed byte layout
 * shows up even if the code stays consistent with itself. The cases cover single-file and folder
 * projects, the selection and order of files, refused paths and ids, and a file that grows while
 * it is read. Temporary folders are made canonical wherever a test compares paths, because the
 * baseline reports the resolved path.
 */
#include "app/projects/state_stores/disk_baseline.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/projects/state_stores/project_storage.hpp"
#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects::state_stores {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

// The digest input of one file, written out by hand: label length, label, size (both big-endian), content.
std::string labelled(std::string_view label, std::string_view content) {
    const auto big_endian = [](std::uint64_t value) {
        std::string bytes(8, '\0');
        for (int i = 0; i < 8; ++i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (56 - 8 * i));
        }
        return bytes;
    };
    return big_endian(label.size()) + std::string(label) + big_endian(content.size()) + std::string(content);
}

// Tag, one zero byte, then the labelled files. An empty `files` gives the digest of a project
// folder without project files.
std::string expected_digest(const std::string& files) {
    return "sha256:" + hash::sha256_hex(std::string("zarn-project-disk-baseline-v1") + '\0' + files);
}

// Sets access and modification time to a whole second, which makes the expected time text exact.
void set_modified(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(DiskBaseline, FileProjectIsHashedUnderOneLabelWhateverItsName) {
    TempDir temp;
    const fs::path file = fs::canonical(temp.path()) / "Blink.zarn";
    write_file(file, "{\"blocks\":1}");
    set_modified(file, 1'700'000'010);
    // The blanks around the path must be trimmed before it is resolved, or the file would not be
    // found.
    const auto baseline = compute_project_disk_baseline("  " + file.string() + " ", std::nullopt).value();
    EXPECT_EQ(baseline.project_path, file.string());
    EXPECT_EQ(baseline.project_id,
              "path-sha256:" + compute_project_storage_key(file.string(), StorageKeyVariant::drafts));
    EXPECT_EQ(baseline.sha256, expected_digest(labelled("project", "{\"blocks\":1}")));
    EXPECT_EQ(baseline.modified_at, "2023-11-14T22:13:30.000Z");
    // {"blocks":1} is 12 bytes long; the label and the length fields do not count towards the
    // size.
    EXPECT_EQ(baseline.byte_size, 12U);

    fs::rename(file, file.parent_path() / "Renamed.zarn");
    const auto renamed =
        compute_project_disk_baseline((file.parent_path() / "Renamed.zarn").string(), " id-7 ").value();
    // Same content under a new name gives the same hash, while the given id now replaces the one
    // derived from the path.
    EXPECT_EQ(renamed.sha256, baseline.sha256);
    EXPECT_EQ(renamed.project_id, "id-7");

    // Written past the years the clock holds: the clock's last moment.
    set_modified(file.parent_path() / "Renamed.zarn", 13'569'465'600);
    EXPECT_EQ(compute_project_disk_baseline((file.parent_path() / "Renamed.zarn").string(), std::nullopt)
                  .value()
                  .modified_at,
              "2262-04-11T23:47:16.854Z");
}

TEST(DiskBaseline, FolderProjectHashesItsTopLevelProjectFilesInNameOrder) {
    TempDir temp;
    const fs::path folder = fs::canonical(temp.path()) / "Robot";
    for (const auto* name :
         {"B.ino", "a.xml", "Notes.JSON", "x.Draft.Json", "old.checkpoint.json", "readme.txt", ".json"}) {
        // Each file's content is its own name, so the expected digest can be written from the
        // names alone.
        write_tree_file(folder / name, name);
    }
    // A file in a subfolder and a link to a project file must both stay out of the digest.
    write_tree_file(folder / "sketch" / "main.ino", "inside");
    fs::create_symlink(folder / "a.xml", folder / "link.ino");
    const auto baseline = compute_project_disk_baseline(folder.string(), std::nullopt).value();
    EXPECT_EQ(baseline.sha256, expected_digest(labelled("a.xml", "a.xml") + labelled("B.ino", "B.ino") +
                                               labelled("Notes.JSON", "Notes.JSON")));
    // 5 bytes for "a.xml", 5 for "B.ino" and 10 for "Notes.JSON".
    EXPECT_EQ(baseline.byte_size, 20U);
    // Rewriting the nested file leaves the hash alone, as only the top level is read.
    write_file(folder / "sketch" / "main.ino", "changed");
    EXPECT_EQ(compute_project_disk_baseline(folder.string(), std::nullopt).value().sha256, baseline.sha256);

    const fs::path empty = fs::canonical(temp.path()) / "Empty";
    fs::create_directories(empty);
    // With no files to hash, the folder's own time is what the baseline reports.
    set_modified(empty, 1'700'000'000);
    const auto nothing = compute_project_disk_baseline(empty.string(), std::nullopt).value();
    EXPECT_EQ(nothing.sha256, expected_digest(""));
    EXPECT_EQ(nothing.modified_at, "2023-11-14T22:13:20.000Z");
}

TEST(DiskBaseline, RefusesWhatIsNoProjectOrNoValidId) {
    TempDir temp;
    const fs::path file = temp / "A.zarn";
    write_file(file, "{}");
    // A FIFO resolves like any path, so it gets as far as the check of the file kind; the dangling
    // link already fails to resolve.
    ASSERT_EQ(::mkfifo((temp / "pipe.zarn").c_str(), 0600), 0);
    fs::create_symlink(temp / "gone.zarn", temp / "dangling.zarn");
    // The last row holds U+0085, a control character of two bytes. Its literal is split because a
    // "b" directly after \x85 would be read as another hex digit.
    const struct {
        std::string path;
        std::optional<std::string> id;
        std::string message;
    } cases[] = {
        {" \t", std::nullopt, "Project path is required"},
        {(temp / "missing.zarn").string(), std::nullopt,
         "Project path is unavailable: No such file or directory"},
        {(temp / "dangling.zarn").string(), std::nullopt,
         "Project path is unavailable: No such file or directory"},
        {(temp / "pipe.zarn").string(), std::nullopt, "Project path is neither a file nor a directory"},
        {file.string(), std::string(257, 'i'), "Project id is invalid"},
        {file.string(), "a\tb", "Project id is invalid"},
        {file.string(),
         "a\xC2\x85"
         "b",
         "Project id is invalid"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        const auto baseline = compute_project_disk_baseline(row.path, row.id);
        ASSERT_FALSE(baseline);
        EXPECT_EQ(baseline.error().message, row.message);
    }
    // 256 bytes is the longest id accepted, one less than the refused row above.
    EXPECT_EQ(compute_project_disk_baseline(file.string(), std::string(256, 'i')).value().project_id,
              std::string(256, 'i'));
    EXPECT_TRUE(
        compute_project_disk_baseline(file.string(), "   ").value().project_id.starts_with("path-sha256:"));
}

TEST(DiskBaseline, AFileAppendedToWhileHashedFailsTheBaseline) {
    TempDir temp;
    const fs::path file = fs::canonical(temp.path()) / "Big.zarn";
    // 8 MiB makes the read long enough for the one-byte appends to fall between the two looks at
    // the file.
    write_file(file, std::string(8 * 1024 * 1024, 'x'));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        while (!done.load()) {
            (void)!::write(fd, "y", 1);
        }
        ::close(fd);
    });
    std::string message;
    // One attempt may still slip between two writes, so up to 50 are made and the first failure
    // ends the loop.
    for (int attempt = 0; attempt < 50 && message.empty(); ++attempt) {
        if (const auto baseline = compute_project_disk_baseline(file.string(), std::nullopt); !baseline) {
            message = baseline.error().message;
        }
    }
    // Must come before the join, since the writer loops until it sees the flag.
    done.store(true);
    writer.join();
    EXPECT_EQ(message, "Project file changed while its recovery baseline was being hashed: " + file.string());
}

}  // namespace
}  // namespace zarn::app::projects::state_stores
