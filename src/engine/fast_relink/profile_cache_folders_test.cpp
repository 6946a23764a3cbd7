#include "engine/fast_relink/profile_cache_folders.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fqbn/cache_key.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;
using Names = std::vector<std::string>;
using build_services::CompileProfileKind;

const fqbn::BoardTarget k_uno = fqbn::BoardTarget::decode("arduino:avr:uno").value();

// One sketch row of a database compiled in `folder` with `flag` (the fast contract wants -O1).
std::string database(const fs::path& folder, std::string_view flag) {
    const std::string dir = folder.string();
    return "[{\"directory\":\"" + dir + "\",\"arguments\":[\"avr-g++\",\"" + std::string(flag) +
           "\",\"-g0\",\"-fno-lto\",\"-c\",\"" + dir + "/sketch/S.ino.cpp\",\"-o\",\"" + dir +
           "/sketch/S.ino.cpp.o\"],\"file\":\"" + dir + "/sketch/S.ino.cpp\"}]";
}

TEST(SeedCcdbFromSiblingProfile, CopiesTheFirstSiblingThatMeetsTheContractWithItsPathsRewritten) {
    const TempDir dir;
    const std::string key = fqbn::fqbn_cache_key("arduino:avr:uno");
    const auto folder = [&](std::string_view where, std::string_view profile) {
        return dir / where / ("sketch_" + key + "_" + std::string(profile));
    };
    const fs::path sketch = dir / ("sketch_" + key + "_sfast2");
    const fs::path build = folder("build", "sfast2");
    fs::create_directories(build);
    const fs::path qfast_build = folder("build", "qfast2");
    write_tree_file(qfast_build / "compile_commands.json", database(qfast_build, "-O2"));

    EXPECT_EQ(seed_ccdb_from_sibling_profile(sketch, build, k_uno, CompileProfileKind::shared_fast), false)
        << "the quick-fast database breaks the contract, and sfast2 is the missing target itself";
    EXPECT_FALSE(fs::exists(build / "compile_commands.json"));
    EXPECT_EQ(seed_ccdb_from_sibling_profile(sketch, build, k_uno, CompileProfileKind::release), true)
        << "release takes any rows that parse";

    write_tree_file(qfast_build / "compile_commands.json", database(qfast_build, "-O1"));
    fs::remove(build / "compile_commands.json");
    ASSERT_EQ(seed_ccdb_from_sibling_profile(sketch, build, k_uno, CompileProfileKind::shared_fast), true);
    EXPECT_EQ(testing::read_file(build / "compile_commands.json"), database(build, "-O1"));

    write_tree_file(build / "compile_commands.json", "[{");
    EXPECT_FALSE(seed_ccdb_from_sibling_profile(sketch, build, k_uno, CompileProfileKind::shared_fast))
        << "an existing database that does not parse is an error, not a reason to seed";
    write_tree_file(build / "compile_commands.json", database(build, "-Os"));
    EXPECT_EQ(seed_ccdb_from_sibling_profile(sketch, build, k_uno, CompileProfileKind::shared_fast), false);
    EXPECT_EQ(testing::read_file(build / "compile_commands.json"), database(build, "-Os"))
        << "an existing database is only checked";
}

TEST(BoardCacheKeyList, HoldsTheOneKey) {
    EXPECT_EQ(board_cache_key_list("uno_abc"), Names{"uno_abc"});
}

TEST(ReplacePathInText, EscapedPlainAndForwardSlashFormsAllMove) {
    const fs::path from = "C:\\b\\sketch_K_qfast2";
    const fs::path to = "C:\\b\\sketch_K_sfast2";
    EXPECT_EQ(
        replace_path_in_text(
            R"(["C:\\b\\sketch_K_qfast2\\a.cpp", C:\b\sketch_K_qfast2, C:/b/sketch_K_qfast2/x])", from, to),
        R"(["C:\\b\\sketch_K_sfast2\\a.cpp", C:\b\sketch_K_sfast2, C:/b/sketch_K_sfast2/x])");
    EXPECT_EQ(replace_path_in_text("/b/s1/a.o /b/s10", "/b/s1", "/b/s2"), "/b/s2/a.o /b/s20");
}

TEST(CheckPlainBuildFolder, RefusesALinkOrAFileWhereTheCliWrites) {
    const TempDir dir;
    const fs::path build = dir / "build";
    EXPECT_EQ(check_plain_build_folder(build).error().message,
              "build folder is not a plain directory: " + build.string());
    write_tree_file(build / "core/core.a", "x");
    EXPECT_TRUE(check_plain_build_folder(build)) << "absent sketch and libraries folders are none of its own";
    write_tree_file(dir / "real_sketch/S.ino.cpp", "x");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
    } rows[] = {
        {"core", [&](const fs::path& at) { fs::rename(at, dir / "real_core"); fs::create_directory_symlink(dir / "real_core", at); }},
        {"sketch", [&](const fs::path& at) { fs::create_directory_symlink(dir / "real_sketch", at); }},
        {"libraries", [&](const fs::path& at) { write_tree_file(at, "a file"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TempDir other;
        const fs::path planted = other / "build";
        write_tree_file(planted / "core/core.a", "x");
        row.plant(planted / row.name);
        EXPECT_EQ(check_plain_build_folder(planted).error().message,
                  "build folder is not a plain directory: " + (planted / row.name).string());
    }
    fs::create_directory_symlink(build, dir / "linked");
    EXPECT_FALSE(check_plain_build_folder(dir / "linked"));
}

TEST(ResetDependencyBuildPath, LeavesAnEmptyRealFolder) {
    const TempDir dir;
    write_tree_file(dir / "deps/old.o", "x");
    ASSERT_TRUE(reset_dependency_build_path(dir / "deps"));
    EXPECT_TRUE(fs::is_empty(dir / "deps"));
    ASSERT_TRUE(reset_dependency_build_path(dir / "new/deps"));
    EXPECT_TRUE(fs::is_directory(dir / "new/deps"));
    fs::create_symlink(dir / "deps", dir / "linked");
    EXPECT_EQ(reset_dependency_build_path(dir / "linked").error().message,
              "dependency build path is not a regular directory: " + (dir / "linked").string());
}

}  // namespace
}  // namespace zarn::engine::fast_relink
