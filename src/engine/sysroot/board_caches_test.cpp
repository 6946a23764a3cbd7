/*
 * Checks the sweep of old cache entries on real temporary folders. Helpers write the old shared
 * layout and the per-board parts below one root, using the same path functions as the code under
 * test, and later compare what is left. The cases cover a full sweep with links and neighbouring
 * folders, a sweep stopped early and run again, a wrong thing in place of the parts folder, and
 * caches reached through links. Files outside the root serve as witnesses that no link was
 * followed.
 */
#include "engine/sysroot/board_caches.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::sysroot {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_tree_file;

constexpr std::string_view k_key = "arduino_avr_uno_0123abcd";

// The stop callback of a sweep that runs to its end.
bool never() {
    return false;
}

// What the shared layout left: our CLI's entries and counters at the top of both build caches, and
// ccache's shards, configuration and temporary folder at the top of its store.
void write_shared_layout(const fs::path& root) {
    for (const fs::path& cache : {main_build_cache_folder(root), fast_build_cache_folder(root)}) {
        write_tree_file(cache / "cores" / k_key / "core.a", "!<arch>\nplanted");
        write_tree_file(cache / "cores" / k_key / "core.a.sha256", std::string(64, 'a'));
        write_tree_file(cache / "discovery" / "0f" / "entry.json", "{}");
        write_tree_file(cache / "sketches" / "ABCDEF" / "sketch.ino.hex", ":00000001FF\n");
        write_tree_file(cache / ".cores.bytes", "42\n");
        write_tree_file(cache / ".compilation_count", "3\n");
    }
    for (const char shard : std::string_view("0123456789abcdef")) {
        write_tree_file(ccache_folder(root) / std::string(1, shard) / "3" / "manifestM", "ccache");
    }
    write_tree_file(ccache_folder(root) / "ccache.conf", "max_size = 5.0G\n");
    fs::create_directories(ccache_folder(root) / "tmp");
}

// A board's parts of every cache, as the builds of today write them.
std::vector<fs::path> write_board_parts(const fs::path& root, const BoardCacheName& board) {
    std::vector<fs::path> files;
    // Both kinds of file go in each part whatever the cache, so a board gets six: two in each of
    // three caches.
    for (const fs::path& part : board_cache_parts(root, board)) {
        files.push_back(part / "cores" / k_key / "core.a");
        files.push_back(part / "0" / "3" / "manifestM");
    }
    for (const fs::path& file : files) {
        write_tree_file(file, "kept");
    }
    return files;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order, so sorting is what lets callers compare whole lists.
    std::ranges::sort(names);
    return names;
}

// Each cache holds its parts folder alone, and `part_files` are as written.
void expect_only_parts_left(const fs::path& root, const std::vector<fs::path>& part_files) {
    for (const fs::path& cache :
         {main_build_cache_folder(root), fast_build_cache_folder(root), ccache_folder(root)}) {
        SCOPED_TRACE(cache.string());
        // An exact match of the whole listing fails both on a leftover and on a lost parts folder.
        EXPECT_EQ(names_in(cache), std::vector<std::string>{"boards"});
    }
    for (const fs::path& file : part_files) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(read_file(file), "kept");
    }
}

TEST(RemoveUnpartitionedCacheEntries, LeavesOnlyTheBoardPartsOfEachCache) {
    testing::TempDir temp;
    const fs::path root = temp / "sysroot";
    const fs::path outside = temp / "outside";
    write_tree_file(outside / "core.a", "the user's");
    write_tree_file(outside / "tree" / "file", "the user's");
    write_shared_layout(root);
    const std::vector<fs::path> parts = write_board_parts(root, {"arduino", "avr", "uno"});
    const std::vector<fs::path> other_parts = write_board_parts(root, {"esp32", "esp32", "esp32"});
    // Links a hook could have left in the shared layout: an entry, a file inside one, a shard's
    // content and a top-level folder name.
    fs::create_directory_symlink(outside, main_build_cache_folder(root) / "cores" / "linked_entry");
    // A link to a file, two levels down: emptying the folder around it must drop the link and
    // leave its target.
    fs::create_symlink(outside / "core.a", fast_build_cache_folder(root) / "cores" / k_key / "linked.a");
    fs::create_directory_symlink(outside / "tree", ccache_folder(root) / "f" / "linked_shard");
    // At the top level the sweep meets this link directly, not while emptying a folder.
    fs::create_directory_symlink(outside, main_build_cache_folder(root) / "partitions");
    // Beside the caches: the downloads folder, the product's own stores.
    write_tree_file(root / "cache" / "packages" / "avr-gcc.tar.bz2", "archive");
    write_tree_file(root / "cache" / "zarn-forge" / "content-digests-v1" / "00", "digest");
    write_tree_file(root / "prebuilt_cores" / k_key / "core.a", "prebuilt");

    EXPECT_GT(remove_unpartitioned_cache_entries(root, never), 0U);

    // Both boards share each cache, so the sweep must spare the whole parts folder, not one
    // board's branch of it.
    expect_only_parts_left(root, parts);
    expect_only_parts_left(root, other_parts);
    EXPECT_EQ(read_file(outside / "core.a"), "the user's");
    EXPECT_EQ(read_file(outside / "tree" / "file"), "the user's");
    EXPECT_EQ(read_file(root / "cache" / "packages" / "avr-gcc.tar.bz2"), "archive");
    EXPECT_EQ(read_file(root / "cache" / "zarn-forge" / "content-digests-v1" / "00"), "digest");
    EXPECT_EQ(read_file(root / "prebuilt_cores" / k_key / "core.a"), "prebuilt");

    // Once done there is nothing more to do, and the parts stay.
    EXPECT_EQ(remove_unpartitioned_cache_entries(root, never), 0U);
    EXPECT_EQ(read_file(parts.front()), "kept");
}

// Every file, folder and link below `folder`.
std::size_t entries_under(const fs::path& folder) {
    // The iterator does not enter linked folders by default, so a link counts as one entry.
    return static_cast<std::size_t>(std::ranges::distance(fs::recursive_directory_iterator(folder)));
}

TEST(RemoveUnpartitionedCacheEntries, RemovesNothingOnceAskedToStopAndTheNextRunFinishes) {
    const struct {
        const char* name;
        std::size_t answers_before_stop;
    } rows[] = {{"stopped before it starts", 0}, {"stopped after one entry", 1}, {"stopped midway", 40}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempDir temp;
        const fs::path root = temp / "sysroot";
        write_shared_layout(root);
        // A hundred files in one shard folder, so that the stop after 40 answers falls while
        // plenty is still left to remove.
        for (int entry = 0; entry < 100; ++entry) {
            write_tree_file(ccache_folder(root) / "0" / "4" / ("entry" + std::to_string(entry)), "ccache");
        }
        const std::vector<fs::path> parts = write_board_parts(root, {"arduino", "avr", "uno"});
        const std::size_t before = entries_under(root);
        std::size_t answers = 0;
        std::optional<std::size_t> left_at_stop;
        // Says go on for the row's number of calls, then stop for good. The entries are counted at
        // the first stop only, so that anything removed after it shows up as a difference.
        const auto stopped = [&] {
            if (answers < row.answers_before_stop) {
                ++answers;
                return false;
            }
            if (!left_at_stop) {
                left_at_stop = entries_under(root);
            }
            return true;
        };

        (void)remove_unpartitioned_cache_entries(root, stopped);

        // Fails if the sweep ended before it used up its answers, as the stop would then not have
        // been tested.
        ASSERT_TRUE(left_at_stop.has_value());
        // Nothing goes once it is asked to stop, and each entry is asked about before it goes.
        EXPECT_EQ(entries_under(root), *left_at_stop);
        // Each go-ahead pays for one entry at most: after 40 of them no more than 40 files or
        // folders may be gone, and after 0 none.
        EXPECT_GE(entries_under(root), before - row.answers_before_stop);

        // The second sweep starts from the tree the first one left, so it must cope with partly
        // emptied folders.
        EXPECT_GT(remove_unpartitioned_cache_entries(root, never), 0U);
        expect_only_parts_left(root, parts);
    }
}

TEST(RemoveUnpartitionedCacheEntries, APartsFolderThatIsNoFolderGoesAsItself) {
    testing::TempDir temp;
    const fs::path root = temp / "sysroot";
    const fs::path outside = temp / "outside";
    write_tree_file(outside / "arduino" / "avr" / "uno" / "cores" / "core.a", "elsewhere");
    fs::create_directories(fast_build_cache_folder(root));
    // One cache gets a link and the other a plain file where the parts folder belongs.
    fs::create_directory_symlink(outside, board_cache_parts_folder(fast_build_cache_folder(root)));
    write_tree_file(board_cache_parts_folder(main_build_cache_folder(root)), "a file");

    // One link and one file; the ccache folder does not exist here and adds nothing.
    EXPECT_EQ(remove_unpartitioned_cache_entries(root, never), 2U);

    EXPECT_EQ(names_in(fast_build_cache_folder(root)), std::vector<std::string>{});
    EXPECT_EQ(names_in(main_build_cache_folder(root)), std::vector<std::string>{});
    EXPECT_EQ(read_file(outside / "arduino" / "avr" / "uno" / "cores" / "core.a"), "elsewhere");
}

TEST(RemoveUnpartitionedCacheEntries, ACacheFolderReachedThroughALinkIsLeftAlone) {
    testing::TempDir temp;
    const fs::path root = temp / "sysroot";
    const fs::path elsewhere = temp / "elsewhere";
    write_tree_file(elsewhere / "ccache" / "0" / "manifestM", "not ours to judge");
    write_tree_file(elsewhere / "build_cache" / "cores" / k_key / "core.a", "not ours to judge");
    fs::create_directories(root);
    // This one link puts both the ccache folder and the fast build cache behind it; the main build
    // cache is itself a link.
    fs::create_directory_symlink(elsewhere, root / "cache");
    fs::create_directory_symlink(elsewhere / "build_cache", main_build_cache_folder(root));

    // Zero covers both shapes: a link in the middle of the path and a link as its last step.
    EXPECT_EQ(remove_unpartitioned_cache_entries(root, never), 0U);

    EXPECT_EQ(read_file(elsewhere / "ccache" / "0" / "manifestM"), "not ours to judge");
    EXPECT_EQ(read_file(elsewhere / "build_cache" / "cores" / k_key / "core.a"), "not ours to judge");
}

}  // namespace
}  // namespace zarn::engine::sysroot
