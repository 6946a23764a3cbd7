/*
 * Builds small folder trees on disk and checks which archive is located, what a rebuild packs and
 * how its failures read. The packing case uses the real avr-gcc-ar, both to pack and to list the
 * members, and the failure cases put ordinary programs in the archiver's place.
 */
#include "engine/fast_relink/core_archive.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

TEST(LocateCoreArchive, PrefersTheCoreFolderThenTheTopThenTheShallowestSearchHit) {
    const struct {
        std::string name;
        std::vector<std::string> files;
        std::string expected;
    } rows[] = {
        {"core folder", {"core/core.a", "core.a"}, "core/core.a"},
        {"top", {"core.a", "a/core.a"}, "core.a"},
        {"three levels, any case", {"a/b/c/CORE.A", "x/y/z/core.a"}, "a/b/c/CORE.A"},
        {"six levels is too deep", {"a/b/c/d/e/f/core.a"}, "core/core.a"},
        {"five levels", {"a/b/c/d/e/core.a"}, "a/b/c/d/e/core.a"},
    };
    // A new folder for each row keeps one row's files from being found by the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir dir;
        for (const std::string& file : row.files) {
            write_tree_file(dir / file, "!<arch>\n");
        }
        EXPECT_EQ(locate_core_archive(dir.path()), dir / row.expected);
    }
}

TEST(RebuildCoreArchive, PacksEveryCoreObjectInPathOrderInOneArchiverRun) {
    ZARN_REQUIRE_TOOL("avr-gcc-ar");
    const TempDir dir;
    EXPECT_EQ(rebuild_core_archive(dir.path(), {}, nullptr).error().message,
              "core archive missing and core directory not found: " + (dir / "core").string());
    // Writing this file also creates the core folder, so the second message is reached; ".obj"
    // must not count as an object.
    write_tree_file(dir / "core/x.obj", "not an object");
    EXPECT_EQ(rebuild_core_archive(dir.path(), {}, nullptr).error().message,
              "core archive missing and no core object files found under " + (dir / "core").string());
    write_tree_file(dir / "core/x.o", "x");
    write_tree_file(dir / "core/sub/Y.O", "y");
    write_tree_file(dir / "core/a.o", "a");
    // If the search entered this link, Y.O would be packed twice.
    fs::create_symlink(dir / "core/sub", dir / "core/linked");

    const auto archive = rebuild_core_archive(dir.path(), {}, nullptr);
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(*archive, dir / "core/core.a");
    auto listed = build_services::run_managed_subprocess(
        platform::process::make_command("avr-gcc-ar", {"t", archive->string()}), nullptr);
    ASSERT_TRUE(listed) << listed.error().message;
    // The listing shows bare member names, in the order of the full paths: core/a.o, core/sub/Y.O,
    // core/x.o. That is why Y.O stands in the middle.
    EXPECT_EQ(listed->stdout_bytes, "a.o\nY.O\nx.o\n");

    // Present: returned as it is, nothing runs.
    fs::remove_all(dir / "core/sub");
    // The archiver named here does not exist, so success proves that the present archive was
    // returned without starting anything.
    EXPECT_EQ(rebuild_core_archive(dir.path(), {{"compiler.ar.cmd", "/nonexistent/ar"}}, nullptr), *archive);
}

TEST(RebuildCoreArchive, ArchiverFailuresSayWhatRanAndWhatItPrinted) {
    const TempDir dir;
    write_tree_file(dir / "core/x.o", "x");
    const struct {
        std::string command;
        std::string flags;
        std::string message;
    } rows[] = {
        {"/bin/sh", "-c 'echo \"  broken  \"; exit 3'", "core archive rebuild failed (/bin/sh): broken"},
        {"/bin/sh", "-c 'echo out; echo err >&2; exit 1'", "core archive rebuild failed (/bin/sh): err"},
        {"/bin/true", "",
         "core archive rebuild reported success but file missing: " + (dir / "core/core.a").string()},
        {"/nonexistent/ar", "", "core archive rebuild spawn failed: /nonexistent/ar"},
    };
    // With /bin/sh as the archiver, the flags split into "-c" and one script, and the archive and
    // object paths become the script's unused parameters. No row creates core.a, so all can share
    // one folder; a row that did would make the next return early with success.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command + " " + row.flags);
        const auto rebuilt = rebuild_core_archive(
            dir.path(), {{"compiler.ar.cmd", row.command}, {"compiler.ar.flags", row.flags}}, nullptr);
        ASSERT_FALSE(rebuilt);
        EXPECT_EQ(rebuilt.error().message, row.message);
    }
}

}  // namespace
}  // namespace zarn::engine::fast_relink
