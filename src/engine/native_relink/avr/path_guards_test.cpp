#include "engine/native_relink/avr/path_guards.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Code = NativeRelinkGateCode;

// Roots reached through a linked folder resolve once; every file then answers with its resolved path, and
// what lies below a root must hold no link, whichever root (nested or not) the file is found under.
TEST(ManagedRoots, ResolvesFilesBelowRootsAndRefusesLinksBelowThem) {
    TempDir temp;
    const fs::path real = temp / "real";
    testing::write_tree_file(real / "root/src/a.cpp", "a");
    testing::write_tree_file(real / "root/nested/b.h", "b");
    testing::write_tree_file(real / "root/empty.h", "");
    testing::write_tree_file(real / "outside/c.h", "c");
    testing::write_tree_file(temp / "a\\b/src/a.cpp", "not below the root");
    fs::create_directory(real / "root/folder.h");
    fs::create_directory_symlink(real, temp / "via");
    fs::create_directory_symlink(real / "outside", real / "root/linked");
    fs::create_symlink(real / "outside/c.h", real / "root/src/alias.h");
    testing::write_tree_file(temp / "a/b/src/a.cpp", "a");

    const ManagedRoots roots({temp / "via/root", temp / "via/root/nested", temp / "a/b"});
    for (const auto& [path, resolved] : std::initializer_list<std::pair<fs::path, fs::path>>{
             {temp / "via/root/src/a.cpp", real / "root/src/a.cpp"},
             {temp / "via/root/./src//a.cpp", real / "root/src/a.cpp"},
             {temp / "via/root/nested/b.h", real / "root/nested/b.h"},
             {temp / "a/b/src/a.cpp", temp / "a/b/src/a.cpp"}}) {
        SCOPED_TRACE(path.string());
        const auto found = roots.require_within(path);
        ASSERT_TRUE(found) << found.error().detail;
        EXPECT_EQ(*found, fs::canonical(resolved));
    }
    for (const auto& [path, code] : std::initializer_list<std::pair<fs::path, Code>>{
             {temp / "via/root/linked/c.h", Code::UnsafeFilesystemEntry},
             {temp / "via/root/src/alias.h", Code::UnsafeFilesystemEntry},
             {temp / "via/root/src/missing.h", Code::MissingFile},
             {temp / "via/root/empty.h", Code::EmptyFile},
             {temp / "via/root/folder.h", Code::UnsafeFilesystemEntry},
             {temp / "via/outside/c.h", Code::ToolOutsideManagedRoot},
             {temp / "via/root/../outside/c.h", Code::InvalidPath},
             {temp / "a\\b/src/a.cpp", Code::ToolOutsideManagedRoot}}) {
        SCOPED_TRACE(path.string());
        const auto found = roots.require_within(path);
        ASSERT_FALSE(found) << found->string();
        EXPECT_EQ(found.error().code, code) << found.error().detail;
    }
}

TEST(ManagedRoots, ARootThatIsNoOrdinaryFolderRefusesEveryFile) {
    TempDir temp;
    testing::write_tree_file(temp / "root/a.h", "a");
    fs::create_directory_symlink(temp / "root", temp / "alias");
    for (const auto& [other, code] : std::initializer_list<std::pair<fs::path, Code>>{
             {temp / "alias", Code::UnsafeFilesystemEntry}, {temp / "gone", Code::MissingFile}}) {
        SCOPED_TRACE(other.string());
        const auto found = ManagedRoots({temp / "root", other}).require_within(temp / "root/a.h");
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().code, code) << found.error().detail;
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
