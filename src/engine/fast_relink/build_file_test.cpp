/*
 * Runs the same checks on both build file writers, each in a fresh folder: an existing file, a
 * symbolic link and an unused name must all end up as regular files with the new text. It then
 * checks that nothing else was left behind and that a folder is refused.
 */
#include "engine/fast_relink/build_file.hpp"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

TEST(BuildFile, BothWritersReplaceTheFileOrALinkInItsPlaceAndLeaveNoTemporaryFile) {
    using Writer = std::function<Result<void>(const fs::path&, std::string_view)>;
    const struct {
        std::string name;
        Writer write;
    } writers[] = {{"replace", replace_build_file}, {"rewrite own", rewrite_own_build_file}};
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        const TempDir dir;
        write_tree_file(dir / "build/old.cpp", "old");
        write_tree_file(dir / "outside.cpp", "kept");
        fs::create_symlink(dir / "outside.cpp", dir / "build/link.cpp");
        for (const std::string name : {"old.cpp", "link.cpp", "new.cpp"}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(writer.write(dir / "build" / name, "unit"));
            EXPECT_FALSE(fs::is_symlink(dir / "build" / name));
            EXPECT_EQ(read_file(dir / "build" / name), "unit");
        }
        // The link's target keeps its text, which shows that the link itself was replaced.
        EXPECT_EQ(read_file(dir / "outside.cpp"), "kept");
        // The three names written are the only entries; a leftover temporary file would make four.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "build"), fs::directory_iterator()), 3);
        // Created after the count above, which it would otherwise raise.
        fs::create_directories(dir / "build/folder.cpp");
        EXPECT_FALSE(writer.write(dir / "build/folder.cpp", "unit"));
    }
}

}  // namespace
}  // namespace zarn::engine::fast_relink
