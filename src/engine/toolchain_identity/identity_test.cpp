#include "engine/toolchain_identity/identity.hpp"

#include <chrono>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/toolchain_identity/cache_key.hpp"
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
using testing::TempDir;
using testing::write_tree_file;

constexpr std::string_view k_uno = "arduino:avr:uno";

std::vector<fs::path> identity_files(const fs::path& root) {
    std::vector<fs::path> files;
    const fs::path folder = root / "cache" / "zarn-forge" / "toolchain-identity-v6";
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// A fresh computation, as a new process would do it when it finds no identity file.
std::string fresh_identity(const fs::path& root) {
    platform::fs::reset_file_memos();
    fs::remove_all(root / "cache");
    const ToolchainIdentity identity = compute_toolchain_identity(root, board(k_uno));
    EXPECT_EQ(identity.source, ToolchainIdentitySource::computed);
    return identity.text;
}

TEST(ToolchainIdentity, IsTheSameForEqualBytesAndChangesWithEveryInputByte) {
    TempDir temp;
    testing::toolchain_trees::make_avr_like_root(temp / "one");
    const std::string base = fresh_identity(temp / "one");
    EXPECT_TRUE(identity_text_matches_platform(base, "arduino", "avr", "1.8.7")) << base;

    // Another root path with the same bytes; a copy that keeps the bytes; a touch.
    fs::copy(temp / "one", temp / "two", fs::copy_options::recursive);
    EXPECT_EQ(fresh_identity(temp / "two"), base);
    fs::last_write_time(temp / "two" / testing::toolchain_trees::k_avr_platform / "boards.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(5));
    EXPECT_EQ(fresh_identity(temp / "two"), base);

    const std::string platform(testing::toolchain_trees::k_avr_platform);
    const std::string gcc(testing::toolchain_trees::k_avr_gcc);
    for (const std::string& file :
         {platform + "/boards.txt", platform + "/platform.txt", platform + "/cores/arduino/main.cpp",
          platform + "/variants/standard/pins_arduino.h", gcc + "/bin/avr-gcc",
          std::string("bin/arduino-cli"), std::string("bin/zarn-ccache"), gcc + "/avr/include/avr/io.h"}) {
        SCOPED_TRACE(file);
        TempDir changed;
        fs::copy(temp / "one", changed / "root", fs::copy_options::recursive);
        testing::toolchain_trees::flip_first_byte(changed / "root" / file);
        EXPECT_NE(fresh_identity(changed / "root"), base);
    }

    // A local platform file that appears later counts too.
    write_tree_file(temp / "two" / platform / "platform.local.txt", "");
    EXPECT_NE(fresh_identity(temp / "two"), base);
}

TEST(ToolchainIdentity, BoardsOnOneToolchainShareItsContentAndAChangedCompilerIsReadAgain) {
    TempDir temp;
    const fs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    testing::toolchain_trees::add_nano_board(root);
    // Only files whose change time has settled keep their digest: a tree written a moment ago would be
    // read again every time and never show reuse going wrong.
    platform::fs::testing::FakeDisk disk;
    disk.settle();
    constexpr std::string_view nano = "arduino:avr:nano";
    platform::fs::reset_file_memos();
    const std::string uno_before = compute_toolchain_identity(root, board(k_uno)).text;
    const std::string nano_before = compute_toolchain_identity(root, board(nano)).text;
    EXPECT_NE(uno_before, nano_before);

    const fs::path gcc = root / testing::toolchain_trees::k_avr_gcc / "bin" / "avr-gcc";
    const auto written = fs::last_write_time(gcc);
    struct Change {
        std::string name;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        // Another compiler of the same size moved into place.
        {"replaced",
         [&] {
             write_tree_file(temp / "new-gcc", "gcc PROGRAM");
             fs::rename(temp / "new-gcc", gcc);
             fs::last_write_time(gcc, written);
         }},
        // The same file rewritten with its size and write time kept.
        {"rewritten in place",
         [&] {
             testing::toolchain_trees::flip_first_byte(gcc);
             fs::last_write_time(gcc, written);
         }},
    };
    std::string uno_last = uno_before;
    std::string nano_last = nano_before;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        const std::string uno_now = compute_toolchain_identity(root, board(k_uno)).text;
        const std::string nano_now = compute_toolchain_identity(root, board(nano)).text;
        EXPECT_NE(uno_now, uno_last);
        EXPECT_NE(nano_now, nano_last);
        EXPECT_EQ(fresh_identity(root), uno_now);
        uno_last = uno_now;
        nano_last = nano_now;
    }
}

TEST(ToolchainIdentity, ABoardTakesAnotherBoardsIdentityFileOnlyForTheSameTools) {
    TempDir temp;
    const fs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    const fs::path platform = root / testing::toolchain_trees::k_avr_platform;
    testing::toolchain_trees::add_nano_board(root);
    constexpr std::string_view nano = "arduino:avr:nano";
    fresh_identity(root);
    const ToolchainIdentity nano_first = compute_toolchain_identity(root, board(nano));
    EXPECT_EQ(nano_first.source, ToolchainIdentitySource::process_local);

    // A new process: the Uno's file serves the Nano, which stores none of its own.
    platform::fs::reset_file_memos();
    EXPECT_EQ(compute_toolchain_identity(root, board(nano)),
              (ToolchainIdentity{nano_first.text, ToolchainIdentitySource::persistent}));
    EXPECT_EQ(identity_files(root).size(), 1u);

    // The same compiler bytes in another tool folder are other tools: the Uno's file is left alone and
    // the Nano's identity is computed for them.
    fs::copy(root / testing::toolchain_trees::k_avr_gcc, root / "packages/arduino/tools/avr-gcc/7.3.1",
             fs::copy_options::recursive);
    write_tree_file(platform / "installed.json",
                    testing::toolchain_trees::installed_json(
                        "avr", "1.8.7",
                        R"([{"packager":"arduino","name":"avr-gcc","version":"7.3.1"},)"
                        R"(["arduino","avrdude","6.3.0"]])"));
    platform::fs::reset_file_memos();
    const ToolchainIdentity moved = compute_toolchain_identity(root, board(nano));
    EXPECT_EQ(moved.source, ToolchainIdentitySource::computed);
    EXPECT_NE(moved.text, nano_first.text);
    EXPECT_EQ(identity_files(root).size(), 2u);
}

TEST(ToolchainIdentity, FallbackTextsForMissingBoards) {
    TempDir temp;
    testing::toolchain_trees::make_avr_like_root(temp.path());
    struct Case {
        std::string fqbn;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"vendor:avr:uno", "vendor|avr|uno|missing"},
        {"arduino:samd:zero", "arduino|samd|zero|missing"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.fqbn);
        EXPECT_EQ(compute_toolchain_identity(temp.path(), board(row.fqbn)),
                  (ToolchainIdentity{row.expected, ToolchainIdentitySource::computed}));
    }
}

TEST(ToolchainIdentity, ReusesTheProcessResultThenThePersistentFileAndRecomputesWhenStale) {
    TempDir temp;
    const fs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    const std::string computed = fresh_identity(root);
    ASSERT_EQ(identity_files(root).size(), 1u);

    EXPECT_EQ(compute_toolchain_identity(root, board(k_uno)),
              (ToolchainIdentity{computed, ToolchainIdentitySource::process_local}));

    // A new process: only the identity file is left.
    platform::fs::reset_file_memos();
    EXPECT_EQ(compute_toolchain_identity(root, board(k_uno)),
              (ToolchainIdentity{computed, ToolchainIdentitySource::persistent}));
    EXPECT_EQ(compute_toolchain_identity(root, board(k_uno)).source, ToolchainIdentitySource::process_local);

    // Rewritten in place with the same bytes: still reused, here and from the file.
    const fs::path boards = root / testing::toolchain_trees::k_avr_platform / "boards.txt";
    const std::string content = testing::read_file(boards);
    std::ofstream(boards, std::ios::binary | std::ios::in | std::ios::out) << content;
    EXPECT_EQ(compute_toolchain_identity(root, board(k_uno)),
              (ToolchainIdentity{computed, ToolchainIdentitySource::process_local}));

    // A changed byte: both layers notice, the stale file is replaced by a new one.
    platform::fs::reset_file_memos();
    const auto stale = identity_files(root);
    testing::toolchain_trees::flip_first_byte(boards);
    const ToolchainIdentity changed = compute_toolchain_identity(root, board(k_uno));
    EXPECT_EQ(changed.source, ToolchainIdentitySource::computed);
    EXPECT_NE(changed.text, computed);
    const auto now = identity_files(root);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now.front(), stale.front());
    testing::toolchain_trees::flip_first_byte(boards);
    EXPECT_EQ(compute_toolchain_identity(root, board(k_uno)).source, ToolchainIdentitySource::computed);
}

TEST(ToolchainIdentity, RefusesDamagedOrForeignIdentityFiles) {
    TempDir temp;
    const fs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    const std::string computed = fresh_identity(root);
    const fs::path stored = identity_files(root).front();
    const std::string bytes = testing::read_file(stored);

    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"truncated", [&] { testing::write_file(stored, bytes.substr(0, bytes.size() / 2)); }},
        {"empty", [&] { testing::write_file(stored, ""); }},
        {"another label",
         [&] {
             std::string edited = bytes;
             edited.replace(edited.find("arduino|avr|1.8.7|"), 18, "arduino|avr|1.8.8|");
             const fs::path renamed = stored.parent_path() / (stored.filename().string().substr(
                                                                  0, stored.filename().string().size() - 70) +
                                                              "-" + hash::sha256_hex(edited) + ".json");
             fs::remove(stored);
             testing::write_file(renamed, edited);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        platform::fs::reset_file_memos();
        fs::remove_all(root / "cache");
        fs::create_directories(stored.parent_path());
        testing::write_file(stored, bytes);
        damage();
        EXPECT_EQ(compute_toolchain_identity(root, board(k_uno)),
                  (ToolchainIdentity{computed, ToolchainIdentitySource::computed}));
        const auto files = identity_files(root);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(testing::read_file(files.front()), bytes);
    }

    // The identity folder copied into a root whose files are different inodes: its snapshot does not
    // describe that disk, so the file is deleted and the identity recomputed.
    fs::copy(root, temp / "other", fs::copy_options::recursive);
    platform::fs::reset_file_memos();
    EXPECT_EQ(compute_toolchain_identity(temp / "other", board(k_uno)).source,
              ToolchainIdentitySource::computed);
}

TEST(ToolchainIdentity, APackageChangeEmptiesTheProcessCache) {
    TempDir temp;
    testing::toolchain_trees::make_avr_like_root(temp.path());
    fresh_identity(temp.path());
    ASSERT_EQ(compute_toolchain_identity(temp.path(), board(k_uno)).source,
              ToolchainIdentitySource::process_local);
    const std::uint64_t before = managed_package_generation();
    bump_managed_package_generation();
    EXPECT_EQ(managed_package_generation(), before + 1);
    EXPECT_EQ(compute_toolchain_identity(temp.path(), board(k_uno)).source,
              ToolchainIdentitySource::persistent);
}

// A FIFO, socket or device anywhere the identity walks or reads, and a link back to a folder the walk is
// in, give an identity of their own at once: never a wait, never a loop, never the sound tree's text.
TEST(ToolchainIdentity, SpecialFilesAndLinkLoopsInTheTreesGiveAVerdictWithoutAWait) {
    const std::string_view rows[] = {
        "packages/arduino/hardware/avr/1.8.7/cores/arduino",
        "packages/arduino/hardware/avr/1.8.7/variants/standard",
        "packages/arduino/tools/avr-gcc/7.3.0/bin",
        "packages/arduino/tools/avr-gcc/7.3.0/libexec/gcc/avr/7.3.0",
    };
    TempDir sound_root;
    testing::toolchain_trees::make_avr_like_root(sound_root.path());
    const std::string sound = fresh_identity(sound_root.path());
    for (const std::string_view folder : rows) {
        SCOPED_TRACE(folder);
        TempDir temp;
        testing::toolchain_trees::make_avr_like_root(temp.path());
        const testing::SpecialFiles special(temp / folder);
        fs::create_directory_symlink("..", temp / folder / "loop");
        std::string first;
        std::string again;
        testing::ends_without_a_wait(special, "the identity", [&] {
            first = fresh_identity(temp.path());
            again = compute_toolchain_identity(temp.path(), board(k_uno)).text;
        });
        EXPECT_NE(first, sound);
        EXPECT_EQ(again, first);
    }
}

}  // namespace
}  // namespace zarn::engine::toolchain_identity
