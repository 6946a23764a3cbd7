/*
 * Checks the digests byte by byte: most expected values are written out as the exact record, with
 * tags, lengths and zero bytes, and hashed separately. A change to the record format therefore
 * shows up here even if the code stays consistent with itself. The remaining tests build small
 * trees in temporary folders to cover failed runs, worker counts, the choice of the latest version
 * folder and the size walk. One test copies an installed library tree and is skipped where that
 * tree does not exist.
 */
#include "engine/build_services/content_identity.hpp"

#include <chrono>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/build_services/file_identity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

const fs::path k_debian_avr_libraries = "/usr/share/arduino/hardware/arduino/avr/libraries";

struct Identified {
    std::string digest;
    bool success = false;
};

Identified identify(const fs::path& root, const std::set<fs::path>& inputs, std::size_t workers) {
    // Starts from a fresh digest on each call, so two equal results mean that the same bytes were
    // fed.
    hash::Sha256 digest;
    const bool success = content_identity(digest, root, inputs, workers);
    return {digest.finish_hex(), success};
}

// A literal with its embedded zero bytes.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    // The array size counts the literal's terminator, which is left off. Building the string from
    // the bare pointer would stop at the first embedded zero.
    return std::string(literal, N - 1);
}

std::string digest_of(std::string_view bytes) {
    return hash::sha256_hex(bytes);
}

// Every regular file below `root` that is reached without links.
std::set<fs::path> regular_files(const fs::path& root) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files.insert(entry.path());
        }
    }
    return files;
}

TEST(ContentIdentity, OneFileAddsExactlyItsRecord) {
    TempDir temp;
    write_tree_file(temp / "a" / "b.txt", "abc");
    const Identified run = identify(temp.path(), {temp / "a" / "b.txt"}, 4);
    EXPECT_TRUE(run.success);
    // The content length 3 stands as eight bytes with the lowest first, between the zero that ends
    // the path and the content.
    EXPECT_EQ(run.digest, digest_of(bytes("file\0a/b.txt\0\x03\0\0\0\0\0\0\0abc\n")));

    // No inputs add nothing at all, so the digest is that of empty text.
    EXPECT_EQ(identify(temp.path(), {}, 4).digest, digest_of(""));

    // The same record alone, for one file at a time; none where the run would fail.
    const std::string canonical = *canonicalize_real_directory(temp.path());
    // Two bytes are fewer than the three in the file, so the content needs more than one read and
    // the result must not depend on the block size.
    char buffer[2];
    const auto record = content_record_digest(temp.path(), canonical, temp / "a" / "b.txt", buffer);
    ASSERT_TRUE(record);
    EXPECT_EQ(hash::to_hex(*record), run.digest);
    fs::create_symlink(temp / "a" / "b.txt", temp / "a" / "c.txt");
    EXPECT_FALSE(content_record_digest(temp.path(), canonical, temp / "a" / "c.txt", buffer));
    // The input lies beside the given root, not below it, and is refused by the comparison of path
    // components.
    EXPECT_FALSE(content_record_digest(temp / "a", canonical + "/a", temp / "b.txt", buffer));
    fs::create_directory_symlink(temp.path(), temp / "link");
    // The root is itself a link to a good folder. With no inputs given, the marker can only come
    // from the check of the root.
    const Identified unsafe = identify(temp / "link", {}, 4);
    EXPECT_FALSE(unsafe.success);
    EXPECT_EQ(unsafe.digest, digest_of("unsafe-content-boundary\n"));
}

TEST(ContentIdentity, SameDigestForAnyWorkerCountOverARealLibraryTree) {
    if (!fs::is_directory(k_debian_avr_libraries)) {
        GTEST_SKIP() << "Debian's arduino-core-avr is not installed";
    }
    TempDir temp;
    fs::copy(k_debian_avr_libraries, temp / "libraries", fs::copy_options::recursive);
    const fs::path root = temp / "libraries";
    const std::set<fs::path> files = regular_files(root);
    // More than 20 files means that a request for 16 workers really starts 16, and that some of
    // them open more than one file.
    ASSERT_GT(files.size(), 20u);
    const Identified one = identify(root, files, 1);
    ASSERT_TRUE(one.success);
    EXPECT_EQ(identify(root, files, 16).digest, one.digest);
    EXPECT_EQ(identify(root, files, 5).digest, one.digest);

    // A new write time alone changes nothing; one changed byte changes the digest.
    const fs::path edited = *files.begin();
    fs::last_write_time(edited, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(identify(root, files, 16).digest, one.digest);
    {
        std::fstream stream(edited, std::ios::binary | std::ios::in | std::ios::out);
        const char first = static_cast<char>(stream.get());
        // Returns to the first byte after the read, and a file stream needs such a seek before it
        // switches from reading to writing. Flipping the lowest bit gives a different byte while
        // the file's length stays the same.
        stream.seekp(0);
        stream.put(static_cast<char>(first ^ 1));
    }
    const Identified changed = identify(root, files, 16);
    EXPECT_TRUE(changed.success);
    EXPECT_NE(changed.digest, one.digest);
}

TEST(ContentIdentity, UnsafeInputsEndTheRunWithTheFailureMarker) {
    TempDir temp;
    const fs::path root = temp / "root";
    write_tree_file(root / "ok.txt", "ok");
    write_tree_file(temp / "outside" / "x.txt", "x");
    fs::create_directories(root / "folder");
    fs::create_symlink(root / "ok.txt", root / "link.txt");
    fs::create_directory_symlink(temp / "outside", root / "junction");
    const std::string ok_record = bytes("file\0ok.txt\0\x02\0\0\0\0\0\0\0ok\n");
    struct Case {
        std::string name;
        fs::path input;
    };
    for (const Case& row :
         std::vector<Case>{{"folder", root / "folder"},
                           {"symbolic link", root / "link.txt"},
                           {"reached through a link below the root", root / "junction" / "x.txt"},
                           {"missing file", root / "zz-missing.txt"},
                           {"outside the root", temp / "outside" / "x.txt"}}) {
        SCOPED_TRACE(row.name);
        const Identified run = identify(root, {root / "ok.txt", row.input}, 16);
        EXPECT_FALSE(run.success);
        // Inputs are ordered by path: the good file's record may come first.
        const bool ok_first = fs::path(root / "ok.txt") < row.input;
        // Only the missing file sorts after ok.txt, so only there does the good record come before
        // the marker. The folder, both links and the outside file sort earlier and end the run
        // before ok.txt is hashed.
        EXPECT_EQ(run.digest,
                  digest_of((ok_first ? ok_record : std::string()) + "unreadable-or-moving-content\n"));
    }
}

TEST(ContentIdentity, WorkerCountIsClamped) {
    // In turn: zero is raised to 1, 100 is cut to the limit of 16, and 16 is cut to the 5 inputs
    // there are.
    EXPECT_EQ(identity_worker_count(0, 10), 1u);
    EXPECT_EQ(identity_worker_count(100, 100), 16u);
    EXPECT_EQ(identity_worker_count(16, 5), 5u);
}

TEST(ContentPathStamp, FoldersAreStampedByTheirSortedListing) {
    TempDir temp;
    fs::create_directories(temp / "empty");
    const auto empty = content_path_stamp(temp / "empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind, StampKind::directory);
    // The literal is split after the kind byte because a hex escape takes in every hex digit that
    // follows, and the d of directory would become part of it.
    EXPECT_EQ(hash::to_hex(empty->sha256), digest_of(bytes("zarn-content-path-stamp-v2\0\x02"
                                                           "directory\0")));

    write_tree_file(temp / "list" / "b", "x");
    fs::create_directories(temp / "list" / "B");
    const auto listed = content_path_stamp(temp / "list");
    // Two entries, each with an eight-byte length of 1, the name and a kind byte: B is a folder
    // with 2, b is a file with 1. B comes first because the names are sorted by byte value.
    EXPECT_EQ(hash::to_hex(listed->sha256),
              digest_of(bytes("zarn-content-path-stamp-v2\0\x02"
                              "directory\0") +
                        bytes("\x01\0\0\0\0\0\0\0B\x02\x01\0\0\0\0\0\0\0b\x01")));

    write_tree_file(temp / "f", "hi");
    const auto file = content_path_stamp(temp / "f");
    EXPECT_EQ(file->kind, StampKind::file);
    EXPECT_EQ(file->len, 2u);
    EXPECT_EQ(hash::to_hex(file->sha256), digest_of(bytes("zarn-content-path-stamp-v2\0\x01"
                                                          "file\0\x02\0\0\0\0\0\0\0hi")));

    // The target does not exist, which shows that the link is read and not followed. Its backslash
    // is hashed as a forward slash.
    fs::create_symlink("A\\b/C", temp / "l");
    EXPECT_EQ(hash::to_hex(content_path_stamp(temp / "l")->sha256),
              digest_of(bytes("zarn-content-path-stamp-v2\0\x03"
                              "symlink\0A/b/C")));
    EXPECT_FALSE(content_path_stamp(temp / "missing"));
}

// The record of a file's content as one whole read gives it: a file over many read blocks, and a procfs
// file whose status reports no size at all.
TEST(ContentPathStamp, FilesAreStampedByTheContentTheyReadBack) {
    TempDir temp;
    // The one different byte far from the start makes the digest depend on the blocks being hashed
    // in the right order.
    std::string large(300'000, 'z');
    large[123'456] = 'q';
    write_tree_file(temp / "large", large);
    std::ifstream proc("/proc/version", std::ios::binary);
    const std::string reported((std::istreambuf_iterator<char>(proc)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(reported.empty());
    // The procfs file reports size 0 but yields text, so the streamed attempt cannot match and the
    // whole read has to supply the length.
    for (const auto& [path, content] : {std::pair<fs::path, std::string>{temp / "large", large},
                                        std::pair<fs::path, std::string>{"/proc/version", reported}}) {
        std::string length(8, '\0');
        for (std::size_t index = 0; index < 8; ++index) {
            // Writes the length with the lowest byte first: 300000 is 0x493E0, so the bytes begin
            // E0, 93, 04 and the rest are zero.
            length[index] = static_cast<char>((content.size() >> (8 * index)) & 0xFF);
        }
        const auto stamp = content_path_stamp(path);
        ASSERT_TRUE(stamp) << path;
        EXPECT_EQ(hash::to_hex(stamp->sha256), digest_of(bytes("zarn-content-path-stamp-v2\0\x01"
                                                               "file\0") +
                                                         length + content))
            << path;
    }
}

TEST(LatestSubdirectory, FollowsAddedAndRemovedVersionFolders) {
    TempDir temp;
    const fs::path tool = temp / "avr-gcc";
    fs::create_directories(tool / "7.3.0-atmel3.6.1-arduino7");
    fs::create_directories(tool / "5.4.0-atmel3.6.1-arduino2");
    // Its name would win by version, so the expected result shows that files are not considered.
    write_tree_file(tool / "99.0.0", "a file is no candidate");
    EXPECT_EQ(latest_subdirectory_cached(tool), "7.3.0-atmel3.6.1-arduino7");
    // Nothing changed since the first call, so the kept choice must give the same answer.
    EXPECT_EQ(latest_subdirectory_cached(tool), "7.3.0-atmel3.6.1-arduino7");

    // Adding a folder changes the listing and with it the stamp, so the kept choice no longer
    // applies. 7.10.0 beats 7.3.0 because 10 is compared with 3 as a number; as plain text it
    // would lose.
    fs::create_directories(tool / "7.10.0");
    EXPECT_EQ(latest_subdirectory_cached(tool), "7.10.0");
    fs::remove(tool / "7.10.0");
    EXPECT_EQ(latest_subdirectory_cached(tool), "7.3.0-atmel3.6.1-arduino7");
    EXPECT_FALSE(latest_subdirectory_cached(temp / "missing"));
}

TEST(WalkDirectory, CountsFilesOnceAndNeverBelowLinks) {
    TempDir temp;
    write_tree_file(temp / "tree" / "a", "12345");
    write_tree_file(temp / "tree" / "sub" / "b", "123");
    write_tree_file(temp / "outside" / "c", "1234567");
    fs::create_directory_symlink(temp / "outside", temp / "tree" / "junction");
    // The 5 bytes of a and the 3 of b make 8. The 7 bytes behind the link are left out.
    EXPECT_EQ(walk_directory_recursive(temp / "tree", [] { return false; }), (WalkTotal{true, 8}));
    int calls = 0;
    // The first call comes before the walk begins and the second at the first entry, so the third
    // call stops the walk at the second entry.
    EXPECT_FALSE(walk_directory_recursive(temp / "tree", [&] { return ++calls > 2; }).complete);
}

}  // namespace
}  // namespace zarn::engine::build_services
