/*
 * Runs the file gate, the hashing and the capture cache against a small real tree with one
 * directory link. The fixture builds the tree and admits only its root folder, so the neighbouring
 * folder and the linked spelling serve as the refused cases. Exact error texts are compared, which
 * pins both the kind of a failure and which check fires first. The last tests need no tree: they
 * cover the component lookup and the order in which parallel checks report failures.
 */
#include "engine/native_relink/esp32/file_identity.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;

class FileIdentity : public ::testing::Test {
protected:
    // The tree has to exist before fs::canonical can resolve the root. The temporary folder itself
    // must be reached without a link, or the accepting cases would be refused by the walk.
    FileIdentity() {
        zarn::testing::write_tree_file(m_dir / "root/a.h", "abc");
        zarn::testing::write_tree_file(m_dir / "root/empty.h", "");
        zarn::testing::write_tree_file(m_dir / "other/b.h", "b");
        fs::create_directory_symlink(m_dir / "root", m_dir / "linked");
        m_roots = {fs::canonical(m_dir / "root")};
    }

    EvidenceResult<BoundedFileIdentity> identity(const fs::path& path, std::uint64_t max, EmptyFile empty) const {
        return bounded_file_identity(path, m_roots, max, empty, "CCDB source");
    }

    TempDir m_dir;
    std::vector<fs::path> m_roots;
};

TEST_F(FileIdentity, AdmitsOnlyBoundedOrdinaryFilesInsideTheRootsWithNoLinkOnTheWay) {
    const fs::path a = m_dir / "root/a.h";
    // Three bytes against a bound of 3 shows that the bound is inclusive.
    ASSERT_TRUE(identity(a, 3, EmptyFile::refused).has_value());
    EXPECT_EQ(identity(a, 3, EmptyFile::refused)->size, 3U);
    EXPECT_TRUE(identity(m_dir / "root/empty.h", 3, EmptyFile::allowed).has_value());
    struct Row {
        fs::path path;
        std::uint64_t max;
        EmptyFile empty;
        std::string error;
    };
    // Each row breaks one rule and otherwise keeps to the rest, so its message shows which check
    // refused it. The linked row names the link itself, not the file behind it.
    const Row rows[] = {
        {"root/a.h", 3, EmptyFile::refused, "UnsafePath: path is not absolute: root/a.h"},
        {a, 2, EmptyFile::refused, "BoundExceeded: CCDB source size is outside the bounded contract: 3 bytes"},
        {m_dir / "root/empty.h", 3, EmptyFile::refused,
         "BoundExceeded: CCDB source size is outside the bounded contract: 0 bytes"},
        {m_dir / "linked/a.h", 3, EmptyFile::refused,
         "UnsafePath: path crosses a symlink or reparse point: " + (m_dir / "linked").string()},
        {m_dir / "root", 3, EmptyFile::refused, "UnsafePath: CCDB source is not an ordinary file: " + (m_dir / "root").string()},
        {m_dir / "other/b.h", 3, EmptyFile::refused,
         "PathEscape: CCDB source escaped every allowed root: " + fs::canonical(m_dir / "other/b.h").string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        auto found = identity(row.path, row.max, row.empty);
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error().text(), row.error);
    }
    // A missing file is named by the walk, before any label.
    auto missing = identity(m_dir / "root/none.h", 3, EmptyFile::refused);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().text().starts_with("MissingEvidence: cannot inspect " + (m_dir / "root/none.h").string() + ": "))
        << missing.error().text();
}

TEST_F(FileIdentity, HashingWatchesTheSize) {
    const fs::path a = fs::canonical(m_dir / "root/a.h");
    auto evidence = hash_captured_file(a, 3, 3, "compiler dependency");
    ASSERT_TRUE(evidence.has_value());
    EXPECT_EQ(evidence->sha256, hash::sha256_hex("abc"));
    EXPECT_EQ(evidence->path, a.string());
    // The bound of 2 is passed while reading 3 bytes, which is reported ahead of any size
    // mismatch. The next case stays within its bound of 8 but ends at 3 bytes instead of 4.
    EXPECT_EQ(hash_captured_file(a, 3, 2, "compiler dependency").error().text(),
              "BoundExceeded: compiler dependency changed beyond its byte bound while hashing");
    EXPECT_EQ(hash_captured_file(a, 4, 8, "compiler dependency").error().text(),
              "EvidenceMismatch: compiler dependency changed while it was being captured");
}

TEST_F(FileIdentity, CacheHashesAFileOnceAndNoticesASizeChange) {
    CapturedFileCache cache;
    const fs::path a = m_dir / "root/a.h";
    ASSERT_TRUE(capture_file_evidence(cache, a, m_roots, 64, EmptyFile::allowed, "compiler dependency").has_value());
    // The second capture is a hit with stricter demands. The first capture is not counted as a
    // reuse, and the entry tightens from 64 to 8 and from allowed to refused.
    auto again = capture_file_evidence(cache, a, m_roots, 8, EmptyFile::refused, "CCDB source");
    ASSERT_TRUE(again.has_value());
    const CapturedFileEntry& entry = cache.entries.at(fs::canonical(a).string());
    EXPECT_EQ(entry.reuse_count, 1U);
    EXPECT_EQ(entry.byte_bound, 8U);
    EXPECT_EQ(entry.empty, EmptyFile::refused);

    // Four bytes still fit the bound of 64, so the file passes the gate and only the comparison
    // with the cached size of 3 can refuse it.
    zarn::testing::write_file(a, "abcd");
    EXPECT_EQ(capture_file_evidence(cache, a, m_roots, 64, EmptyFile::allowed, "compiler dependency").error().text(),
              "EvidenceMismatch: compiler dependency changed size during manifest capture");

    // A full cache still answers but no longer holds every file.
    CapturedFileCache full;
    // The filler entries bring the cache exactly to its limit, so the next new file is the first
    // that cannot be kept.
    for (std::size_t i = 0; i < k_captured_file_cache_limit; ++i) {
        full.entries.emplace("/k" + std::to_string(i), CapturedFileEntry{});
    }
    auto extra = capture_file_evidence(full, m_dir / "root/empty.h", m_roots, 64, EmptyFile::allowed, "dependency");
    ASSERT_TRUE(extra.has_value());
    EXPECT_FALSE(full.retained_all);
    EXPECT_EQ(full.entries.size(), k_captured_file_cache_limit);
}

TEST_F(FileIdentity, RootListsAreBoundedAndDistinct) {
    const std::vector<fs::path> none;
    EXPECT_EQ(canonicalize_root_list(none, "library root", 16).error().text(),
              "BoundExceeded: library root count is outside 1..=16");
    // Both spellings resolve to the same folder, so the clash shows only after canonicalization.
    const std::vector<fs::path> aliased = {m_dir / "root", m_dir / "root/."};
    EXPECT_EQ(canonicalize_root_list(aliased, "library root", 16).error().text(),
              "AmbiguousGraph: library root contains a duplicate or aliased root");
    const std::vector<fs::path> file = {m_dir / "root/a.h"};
    // A file in place of a folder is refused by kind; the count of one is within the limit of 2.
    EXPECT_EQ(canonicalize_root_list(file, "tool root", 2).error().text(),
              "UnsafePath: tool root is not an ordinary directory: " + (m_dir / "root/a.h").string());
    const std::vector<fs::path> two = {m_dir / "root", m_dir / "other"};
    EXPECT_EQ(canonicalize_root_list(two, "tool root", 2)->size(), 2U);
}

TEST(FirstComponentUnder, LowerCasesTheFirstComponentBelowTheBase) {
    EXPECT_EQ(first_component_under("/b/Core/x.o", "/b"), "core");
    EXPECT_EQ(first_component_under("/b/libraries/A/x.o", "/b/"), "libraries");
    EXPECT_EQ(first_component_under("/c/x.o", "/b"), std::nullopt);
    // The base itself has no component below it, which is a different case from a path outside the
    // base.
    EXPECT_EQ(first_component_under("/b", "/b"), std::nullopt);
}

TEST(CheckInChunks, ReportsTheFirstFailingItemInListOrder) {
    std::vector<int> items(20);
    for (int i = 0; i < 20; ++i) {
        items[static_cast<std::size_t>(i)] = i;
    }
    const std::function<EvidenceResult<void>(const int&)> check = [](const int& item) -> EvidenceResult<void> {
        // With 8 workers the 20 items fall into chunks of 3, so 5 and 17 fail in different chunks,
        // possibly at the same time. The answer must be 5 whichever thread finishes first.
        if (item == 5 || item == 17) {
            return evidence_failure(Esp32LibraryRelinkErrorKind::evidence_mismatch, std::to_string(item));
        }
        return {};
    };
    EXPECT_EQ(check_in_chunks<int>(items, check).error().message, "5");
    // The first five items are 0 to 4, which stops just short of the failing one.
    EXPECT_TRUE(check_in_chunks<int>(std::span<const int>(items).first(5), check).has_value());
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
