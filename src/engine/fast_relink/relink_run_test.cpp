/*
 * Follows one compile_commands.json through its life (absent, written, unchanged, rewritten in
 * place, replaced, removed) and checks what RelinkRun::database_rows() returns at each stage. A
 * single run object serves all stages, because the rows and file identity it remembers between
 * calls are what is tested.
 */
#include "engine/fast_relink/relink_run.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/fast_relink/ccdb_argv.hpp"
#include "platform/fs/atomic_file.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink::relink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// File names of equal length give databases of equal length, so a change from a.cpp to b.cpp can't
// be noticed by file size.
CompileCommandEntry row_of(const std::string& file) {
    CompileCommandEntry row;
    row.directory = "/b";
    row.file = file;
    row.arguments = {"avr-gcc", "-c", file, "-o", file + ".o"};
    return row;
}

// The relink reads its database in several phases; each must see the file as it is then.
TEST(RelinkRunDatabase, IsReadAgainOnlyWhenTheFileChanged) {
    TempDir temp;
    FastRelinkRequest request;
    request.build_path = temp.path();
    const RelinkEvents events;
    RefreshLockRegistry locks;
    RelinkRun run{request, events, locks, nullptr};
    EXPECT_FALSE(run.database_rows()) << "no database yet";

    write_tree_file(run.ccdb_path(), write_compile_commands({row_of("/b/a.cpp")}));
    const auto first = run.database_rows();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ((*first)->front().file, "/b/a.cpp");
    // Shared pointers compare by address, so rows parsed anew would fail here even with equal
    // contents.
    EXPECT_EQ(*run.database_rows(), *first) << "the unchanged file is not parsed again";

    // Written in place with the same length, and replaced whole.
    write_tree_file(run.ccdb_path(), write_compile_commands({row_of("/b/b.cpp")}));
    const auto rewritten = run.database_rows();
    ASSERT_TRUE(rewritten);
    EXPECT_EQ((*rewritten)->front().file, "/b/b.cpp");
    ASSERT_TRUE(
        platform::fs::write_file_atomically(run.ccdb_path(), write_compile_commands({row_of("/b/c.cpp")})));
    const auto replaced = run.database_rows();
    ASSERT_TRUE(replaced);
    EXPECT_EQ((*replaced)->front().file, "/b/c.cpp");

    // Rows remembered from earlier calls must not stand in for a file that is gone.
    fs::remove(run.ccdb_path());
    EXPECT_FALSE(run.database_rows());
}

}  // namespace
}  // namespace zarn::engine::fast_relink::relink
