#include "engine/fast_relink/portable_depfiles.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/fast_relink/ccdb_argv.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

CompileCommandEntry row_writing(const fs::path& object, const fs::path& source) {
    CompileCommandEntry row;
    row.directory = source.parent_path().string();
    row.file = source.string();
    row.arguments = {"avr-gcc", "-c", source.string(), "-o", object.string()};
    return row;
}

TEST(NormalizePortableFastDepfiles, LinuxDepfilesStayAsTheyAreAndCountNothing) {
    const TempDir dir;
    const fs::path build = dir / "build";
    const fs::path object = build / "core/a.c.o";
    write_tree_file(dir / "src/a.c", "int a;\n");
    write_tree_file(object, "object");
    const std::string rule = object.string() + ": " + (dir / "src/a.c").string() + "\n";
    write_tree_file(build / "core/a.c.d", rule);
    const auto modified = fs::last_write_time(build / "core/a.c.d");
    write_tree_file(build / "compile_commands.json",
                    write_compile_commands({row_writing(object, dir / "src/a.c")}));

    EXPECT_EQ(normalize_portable_fast_depfiles(dir / "root", build), std::size_t{0});
    EXPECT_EQ(read_file(build / "core/a.c.d"), rule);
    EXPECT_EQ(fs::last_write_time(build / "core/a.c.d"), modified);
}

TEST(NormalizePortableFastDepfiles, RefusesEvidenceItCannotTrust) {
    const TempDir dir;
    const fs::path build = dir / "build";
    EXPECT_EQ(normalize_portable_fast_depfiles(dir / "root", build).error().message,
              "failed to canonicalize PortableFast build path: " + build.string());
    fs::create_directories(build);
    EXPECT_EQ(normalize_portable_fast_depfiles(dir / "root", build).error().message,
              "failed to read " + (build / "compile_commands.json").string());
    write_tree_file(build / "compile_commands.json", "{}");
    EXPECT_EQ(normalize_portable_fast_depfiles(dir / "root", build).error().message,
              "failed to parse " + (build / "compile_commands.json").string());

    const fs::path outside = dir / "elsewhere/a.c.o";
    write_tree_file(outside, "object");
    write_tree_file(build / "compile_commands.json",
                    write_compile_commands({row_writing(outside, dir / "a.c")}));
    EXPECT_EQ(normalize_portable_fast_depfiles(dir / "root", build).error().message,
              "PortableFast object escapes the target build path: " + outside.string());

    const fs::path object = build / "core/a.c.o";
    write_tree_file(object, "object");
    fs::create_directories(build / "core/a.c.d");
    write_tree_file(build / "compile_commands.json",
                    write_compile_commands({row_writing(object, dir / "a.c")}));
    EXPECT_EQ(normalize_portable_fast_depfiles(dir / "root", build).error().message,
              "PortableFast dependency evidence is not a regular file: " + (build / "core/a.c.d").string());
    fs::remove(build / "core/a.c.d");
    EXPECT_EQ(normalize_portable_fast_depfiles(dir / "root", build), std::size_t{0});
}

}  // namespace
}  // namespace zarn::engine::fast_relink
