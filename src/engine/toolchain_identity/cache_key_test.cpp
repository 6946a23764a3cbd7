/*
 * Checks the stamps and identities at three depths: the exact bytes of one file's record, the key
 * built from a small toolchain tree, and the process-wide cache of finished identities. The
 * expected digests are computed from byte literals, so they pin the stream format itself and not
 * merely its stability. The tree tests build a root in a temporary folder, take a key or identity,
 * change the disk and compare. File memos and the package generation are state of the whole
 * process, which is why some tests reset them or read the current generation before they start.
 */
#include "engine/toolchain_identity/cache_key.hpp"

#include <chrono>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/toolchain_identity/content_stamps.hpp"
#include "engine/toolchain_identity/identity.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "platform/fs/fake_disk.hpp"
#include "platform/fs/file_memo.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/toolchain_trees.hpp"

namespace zarn::engine::toolchain_identity {
namespace {

fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

namespace fs = std::filesystem;
using std::string_view_literals::operator""sv;
using testing::TempDir;
using testing::write_tree_file;

// Hashes whatever the callback feeds, so a function that only appends to a running hash can be
// compared with the digest of a literal.
std::string digest_of(const std::function<void(hash::Sha256&)>& feed) {
    hash::Sha256 hash;
    feed(hash);
    return hash.finish_hex();
}

TEST(ContentStamps, FileAndStrongStampsHaveTheirFixedPortableForm) {
    TempDir temp;
    platform::fs::testing::FakeDisk disk;
    write_tree_file(temp / "empty", "");
    // Nine zero bytes follow "readable": one ends the word, the other eight are the length 0 as a
    // 64-bit number. The content adds nothing, and the line feed closes the record.
    EXPECT_EQ(digest_of([&](hash::Sha256& hash) {
                  stamp_platform_configuration_file(hash, temp.path(), temp / "empty");
              }),
              hash::sha256_hex("file\0empty\0readable\0\0\0\0\0\0\0\0\0\n"sv));
    EXPECT_EQ(digest_of([&](hash::Sha256& hash) {
                  stamp_platform_configuration_file(hash, temp.path(), temp / "gone");
              }),
              hash::sha256_hex("file\0gone\0unreadable\0\n"sv));

    // The folder stamped is the root itself, so its relative path is empty and the line feed comes
    // directly after the zero byte behind "directory".
    EXPECT_EQ(strong_content_stamp("test:empty", temp.path(), "label", {}, {temp.path()}),
              hash::sha256_hex("strong-content-memo-v1\0label\0directory\0\n"sv));

    // One file listed twice is stamped once; the memo serves the stamp until the file changes, once
    // the file had settled when it was read.
    write_tree_file(temp / "a" / "b.txt", "one");
    EXPECT_EQ(strong_content_stamp("test:a", temp.path(), "l", {temp / "a/b.txt"}, {}),
              strong_content_stamp("test:a", temp.path(), "l", {temp / "a" / "b.txt"}, {}));
    // The stamps above were computed correctly but not kept: the file was written too shortly
    // before the read for its version to vouch for its content.
    EXPECT_FALSE(lookup_strong_content_memo("test:a")) << "a file changed just now was trusted";
    disk.settle();
    const std::string once = strong_content_stamp("test:a", temp.path(), "l", {temp / "a/b.txt"}, {});
    EXPECT_EQ(strong_content_stamp("test:a", temp.path(), "l", {temp / "a/b.txt", temp / "a" / "b.txt"}, {}),
              once);
    EXPECT_EQ(lookup_strong_content_memo("test:a"), once);
    // "one" and "two" are both three bytes long, so a comparison of sizes alone would still serve
    // the old stamp.
    write_tree_file(temp / "a" / "b.txt", "two");
    EXPECT_FALSE(lookup_strong_content_memo("test:a"));
    // Any one of many covered files, re-stamped side by side, ends the reuse.
    std::vector<fs::path> many;
    // Files 0 to 39 are covered by one memo entry, and changing number 37 alone has to end its
    // reuse. A check that stopped after the first few inputs would fail here.
    for (int index = 0; index < 40; ++index) {
        many.push_back(temp / "many" / fmt::format("{}.txt", index));
        write_tree_file(many.back(), std::to_string(index));
    }
    disk.settle();
    const std::string all = strong_content_stamp("test:many", temp.path(), "l", many, {});
    EXPECT_EQ(lookup_strong_content_memo("test:many"), all);
    write_tree_file(many[37], "changed");
    EXPECT_FALSE(lookup_strong_content_memo("test:many"));
}

TEST(ToolchainCacheKey, PartitionsAndMissingTreesEnterTheKey) {
    TempDir temp;
    const fs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    const fs::path platform = root / testing::toolchain_trees::k_avr_platform;
    // Resolves the dependencies and computes the content again at each call, so a change made to
    // the tree between two calls can reach the key.
    const auto key = [&] {
        const auto dependencies =
            resolve_platform_tool_dependencies(root, "arduino", "avr", "uno", std::nullopt, "1.8.7");
        return toolchain_cache_key_of(
            "arduino", "avr", "1.8.7", dependencies.scope,
            compute_toolchain_content(root, "arduino", "avr", "1.8.7", dependencies, false));
    };
    const std::string base = key();
    EXPECT_EQ(key(), base) << "a memo hit feeds the same bytes";
    // The new folder is empty. Its mere presence has to move the key, although no file's content
    // has changed.
    fs::create_directories(platform / "tools" / "partitions");
    const std::string with_partitions = key();
    EXPECT_NE(with_partitions, base);
    // Compared with the key taken just before, not with the first one, so that the difference can
    // come from the missing bootloaders alone.
    fs::remove_all(platform / "bootloaders");
    EXPECT_NE(key(), with_partitions);
    // Even without the two programs a key has to come out. What is checked is its form,
    // "arduino|avr|1.8.7|" and 64 hex digits, not its value.
    fs::remove(root / "bin" / "zarn-ccache");
    fs::remove(root / "bin" / "arduino-cli");
    EXPECT_TRUE(identity_text_matches_platform(key(), "arduino", "avr", "1.8.7"));
}

TEST(ToolchainIdentity, ALinkedToolFolderIsNeverTrustedAcrossCalls) {
    TempDir temp;
    const fs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    const std::string sound = compute_toolchain_identity(root, board("arduino:avr:uno")).text;
    const fs::path tool = root / testing::toolchain_trees::k_avr_gcc;
    fs::rename(tool, root / "packages" / "elsewhere");
    fs::create_symlink(root / "packages" / "elsewhere", tool);
    // Drops what the first computation left in memory and on disk, so the next identity is worked
    // out from the linked folder and not taken from the earlier result.
    platform::fs::reset_file_memos();
    fs::remove_all(root / "cache");
    const ToolchainIdentity first = compute_toolchain_identity(root, board("arduino:avr:uno"));
    EXPECT_NE(first.text, sound);
    EXPECT_EQ(compute_toolchain_identity(root, board("arduino:avr:uno")), first)
        << "computed again, never reused";
    // Passes when the folder is absent or empty. The existence test has to come first, because
    // is_empty throws for a path that does not exist.
    EXPECT_FALSE(fs::exists(root / "cache" / "zarn-forge" / "toolchain-identity-v6") &&
                 !fs::is_empty(root / "cache" / "zarn-forge" / "toolchain-identity-v6"));
}

// Identities are kept per key and per generation: a package change leaves none of the old one found.
TEST(ProcessIdentityCache, AKeyKeepsItsOwnIdentityForItsGenerationOnly) {
    platform::fs::reset_file_memos();
    // Read and not assumed to be zero, since other tests in the same process may have raised it.
    const std::uint64_t generation = managed_package_generation();
    const auto key_of = [](int index) {
        return ProcessToolchainIdentityKey{"/root", "/root/bin/arduino-cli", "a", "b", "1.0",
                                           "1.0",   std::to_string(index)};
    };
    // Stores keys 0 to 64, which differ in their last field alone. Finding both the first and the
    // last afterwards shows that 65 entries fit side by side.
    for (int index = 0; index < 65; ++index) {
        store_process_toolchain_identity(key_of(index), "text", {}, generation);
    }
    store_process_toolchain_identity(key_of(5), "text", {}, generation);
    EXPECT_TRUE(cached_guard_snapshot(key_of(0)));
    EXPECT_TRUE(cached_guard_snapshot(key_of(64)));
    EXPECT_FALSE(cached_guard_snapshot(key_of(65)));
    // The key was looked up in vain just before, so a hit after this call could only come from the
    // store under the wrong generation.
    store_process_toolchain_identity(key_of(65), "text", {}, generation + 1);
    EXPECT_FALSE(cached_guard_snapshot(key_of(65))) << "an identity of another generation is never stored";
    bump_managed_package_generation();
    EXPECT_FALSE(cached_guard_snapshot(key_of(0))) << "an identity of an earlier generation was found";
}

}  // namespace
}  // namespace zarn::engine::toolchain_identity
