#include "platform/fs/tree_identity.hpp"

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/fs/content_stream.hpp"
#include "platform/fs/file_memo.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::rewrite_keeping_times;
using zarn::testing::TempDir;
using zarn::testing::write_file;

void put(const stdfs::path& file, std::string_view content) {
    stdfs::create_directories(file.parent_path());
    write_file(file, content);
}

TreeIdentities tree_of(const stdfs::path& root) {
    TreeIdentities identities;
    identities.add_tree(root, 64);
    return identities;
}

// A library folder wide enough that its entries are walked side by side.
void make_libraries(const stdfs::path& root) {
    for (int index = 0; index < 12; ++index) {
        put(root / ("Lib" + std::to_string(index)) / "src" / "deep" / "lib.h", "int x;\n");
    }
}

TEST(TreeIdentities, EveryChangeAnywhereInTheTreeIsSeen) {
    const std::vector<std::pair<std::string, std::function<void(const stdfs::path&)>>> changes = {
        {"same size, times put back as touch -r does",
         [](const stdfs::path& root) {
             const stdfs::path file = root / "Lib7/src/deep/lib.h";
             rewrite_keeping_times(file, "int y;\n");
         }},
        {"file added deep", [](const stdfs::path& root) { put(root / "Lib3/src/deep/more/new.h", ""); }},
        {"library removed", [](const stdfs::path& root) { stdfs::remove_all(root / "Lib11"); }},
        {"link retargeted",
         [](const stdfs::path& root) {
             stdfs::create_symlink(root / "Lib1", root / "Link");
             const TreeIdentities linked = tree_of(root);
             stdfs::remove(root / "Link");
             stdfs::create_symlink(root / "Lib2", root / "Link");
             EXPECT_NE(tree_of(root), linked);
         }},
        {"link loop added",
         [](const stdfs::path& root) { stdfs::create_directory_symlink(root / "Loop", root / "Loop"); }},
        {"folder replaced by a file",
         [](const stdfs::path& root) {
             stdfs::remove_all(root / "Lib5/src");
             put(root / "Lib5/src", "");
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TempDir dir;
        make_libraries(dir.path());
        const TreeIdentities before = tree_of(dir.path());
        EXPECT_EQ(tree_of(dir.path()), before);
        change(dir.path());
        EXPECT_NE(tree_of(dir.path()), before);
    }
}

// A start of the walks' reads late enough that everything a row made and changed had settled by then,
// however slowly the machine runs the row: the settle rule is not what these tests judge.
std::timespec reads_beginning_later() {
    std::timespec started = file_clock_now();
    started.tv_sec += 60;
    return started;
}

// A fresh walk as a kept one holds it: the files deeper than the root's own entries that are listed by
// name alone are left out.
std::vector<EntryIdentity> without_deep_names(std::vector<EntryIdentity> entries) {
    std::erase_if(entries, [](const EntryIdentity& entry) { return !entry.looked_at() && entry.level > 1; });
    return entries;
}

// A walk kept for later walks stands only while it is what a fresh walk would record: the files looked
// at prove themselves, and the folders prove the names recorded alone.
TEST(TreeIdentities, AKeptWalkIsWhatAFreshWalkWouldRecord) {
    const std::vector<std::pair<std::string, std::function<void(const stdfs::path&)>>> changes = {
        {"nothing", [](const stdfs::path&) {}},
        {"a file recorded by name rewritten",
         [](const stdfs::path& root) { put(root / "Lib2/src/deep/lib.h", "int z;\n"); }},
        {"a file added deep", [](const stdfs::path& root) { put(root / "Lib3/src/deep/more/new.h", ""); }},
        {"a file removed", [](const stdfs::path& root) { stdfs::remove(root / "Lib4/src/deep/lib.h"); }},
        {"a file renamed in its folder",
         [](const stdfs::path& root) {
             stdfs::rename(root / "Lib5/src/deep/lib.h", root / "Lib5/src/deep/other.h");
         }},
        {"a looked-at file rewritten, times put back",
         [](const stdfs::path& root) {
             rewrite_keeping_times(root / "Lib6/library.properties", "name=Other\n");
         }},
        {"a folder replaced by a link",
         [](const stdfs::path& root) {
             stdfs::remove_all(root / "Lib7/src");
             stdfs::create_directory_symlink(root / "Lib8/src", root / "Lib7/src");
         }},
        {"a file replaced by a folder",
         [](const stdfs::path& root) {
             stdfs::remove(root / "Lib9/src/deep/lib.h");
             stdfs::create_directory(root / "Lib9/src/deep/lib.h");
         }},
    };
    const auto looks_at = [](std::string_view name) { return name == "library.properties"; };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TempDir dir;
        make_libraries(dir.path());
        put(dir / "Lib6/library.properties", "name=Lib6\n");
        const std::timespec read_started = reads_beginning_later();
        TreeIdentities first;
        ASSERT_TRUE(first.add_kept_tree(dir.path(), 64, "test", looks_at, read_started));
        change(dir.path());
        TreeIdentities kept;
        const bool walked_again = kept.add_kept_tree(dir.path(), 64, "test", looks_at, read_started);
        TreeIdentities fresh;
        fresh.add_tree(dir.path(), 64, looks_at);
        const bool holds = name == "nothing" || name == "a file recorded by name rewritten";
        EXPECT_EQ(walked_again, !holds);
        EXPECT_EQ(kept.entries(), holds ? without_deep_names(fresh.entries()) : fresh.entries());
        EXPECT_EQ(without_deep_names(kept.entries()) == without_deep_names(first.entries()), holds);
    }
}

// The next process takes a kept walk from its record without the files deeper than the root's own entries
// that are listed by name alone, while every entry looked at holds; any change makes it walk again.
TEST(TreeIdentities, TheNextProcessTakesAKeptWalkFromItsRecordWhileItHolds) {
    const std::vector<std::tuple<std::string, std::function<void(const stdfs::path&)>, bool>> rows = {
        {"nothing", [](const stdfs::path&) {}, true},
        {"a file added deep", [](const stdfs::path& root) { put(root / "Lib3/src/deep/more/new.h", ""); },
         false},
        {"a looked-at file rewritten, times put back",
         [](const stdfs::path& root) {
             rewrite_keeping_times(root / "Lib6/library.properties", "name=Other\n");
         },
         false},
    };
    const auto looks_at = [](std::string_view name) { return name == "library.properties"; };
    for (const auto& [name, change, from_record] : rows) {
        SCOPED_TRACE(name);
        TempDir dir;
        const stdfs::path root = dir / "libraries";
        make_libraries(root);
        put(root / "Lib6/library.properties", "name=Lib6\n");
        put(root / "loose.txt", "");
        const std::timespec read_started = reads_beginning_later();
        KeptRecords records(dir / "walks.json", 4);
        TreeIdentities first;
        ASSERT_TRUE(first.add_kept_tree(root, 64, "test", looks_at, read_started, &records));
        ASSERT_TRUE(records.write());
        change(root);
        reset_file_memos();
        KeptRecords next_process(dir / "walks.json", 4);
        TreeIdentities taken;
        EXPECT_EQ(taken.add_kept_tree(root, 64, "test", looks_at, read_started, &next_process), !from_record);
        TreeIdentities fresh;
        fresh.add_tree(root, 64, looks_at);
        EXPECT_EQ(taken.entries(), from_record ? without_deep_names(fresh.entries()) : fresh.entries());
    }
}

TEST(TreeIdentities, LevelLimitAndSettling) {
    TempDir dir;
    put(dir / "a/b/c.h", "");
    TreeIdentities shallow;
    shallow.add_tree(dir.path(), 1);
    put(dir / "a/b/d.h", "");
    TreeIdentities again;
    again.add_tree(dir.path(), 1);
    EXPECT_EQ(again, shallow) << "a change below the level limit is not looked at";
    EXPECT_FALSE(again.settled_before(file_clock_now(), {}));
    std::timespec later = file_clock_now();
    later.tv_sec += 3;
    EXPECT_TRUE(again.settled_before(later, {}));
    // What the reader made itself need not settle, and only that: no folder whose name merely starts
    // the same.
    put(dir / "made/x.h", "");
    put(dir / "made-too/y.h", "");
    TreeIdentities made;
    made.add_tree(dir / "made", 1);
    EXPECT_TRUE(made.settled_before(file_clock_now(), dir.path()));
    EXPECT_FALSE(made.settled_before(file_clock_now(), dir / "made")) << "the folder itself is no output below it";
    TreeIdentities beside;
    beside.add_tree(dir / "made-too", 1);
    EXPECT_FALSE(beside.settled_before(file_clock_now(), dir / "made"));
}

}  // namespace
}  // namespace zarn::platform::fs
