/*
 * Runs the library queries on small trees written to a temp folder. The cases mix files that count
 * with files that must not, so a wrong filter changes the result instead of passing unnoticed.
 */
#include "engine/pipeline/library_trees/library_tree_queries.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::library_trees {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

TEST(LibraryTreeQueries, NewestSourceTimeCountsSourcesOnly) {
    TempDir temp;
    EXPECT_EQ(newest_library_source_mtime_ms({}), 0u);
    write_tree_file(temp / "Lib" / "src" / "notes.txt", "n");
    write_tree_file(temp / "Lib" / "library.properties", "name=Lib\n");
    EXPECT_EQ(newest_library_source_mtime_ms({temp / "Lib"}), 0u);

    write_tree_file(temp / "Lib" / "src" / "a.CPP", "a");
    // The source is set an hour back and the properties file half an hour later than that, while
    // notes.txt keeps its recent time. Counting either of the other two would give a newer result
    // than expected.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(temp / "Lib" / "src" / "a.CPP", stamp);
    fs::last_write_time(temp / "Lib" / "library.properties", stamp + std::chrono::minutes(30));
    const auto expected =
        static_cast<platform::fs::uint128>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::file_clock::to_sys(stamp).time_since_epoch())
                                               .count());
    EXPECT_EQ(newest_library_source_mtime_ms({temp / "Lib", temp / "missing"}), expected);
}

TEST(LibraryTreeQueries, DeclaredDependenciesThatNoRootProvides) {
    TempDir temp;
    // Of the two lines only the first counts, whatever its case, so "later" is not reported. The
    // version is cut from Sensor Kit, Bus Tools is met by the folder Bus_Tools, and "***" leaves
    // the empty key, which sorts first.
    write_tree_file(temp / "App" / "library.properties",
                    "name=App\nDepends = Sensor Kit (>=1.2), Bus Tools, ***\ndepends=Later\n");
    write_tree_file(temp / "Bus_Tools" / "library.properties", "noequals\ndepends=App, Clock\n");
    EXPECT_EQ(unresolved_declared_library_dependencies({temp / "App", temp / "Bus_Tools"}),
              (std::vector<std::string>{"", "clock", "sensorkit"}));
    EXPECT_TRUE(unresolved_declared_library_dependencies({}).empty());
}

TEST(LibraryTreeQueries, TreeFilesListTheSourceLayoutBelowTheRootAsGiven) {
    TempDir temp;
    const fs::path modern = temp / "Modern";
    write_tree_file(modern / "library.properties", "name=Modern\n");
    write_tree_file(modern / "src" / "b.h", "");
    write_tree_file(modern / "src" / "A" / "x.c", "");
    write_tree_file(modern / "src" / ".svn" / "y.c", "");
    fs::create_directory_symlink(modern, temp / "Via");
    // Only src is listed, without the properties file and .svn. Upper case sorts before lower
    // case, so A/x.c precedes b.h.
    EXPECT_EQ(library_tree_files(modern), (std::vector<fs::path>{modern / "src/A/x.c", modern / "src/b.h"}));
    // The link points to a valid library, yet a root must be a real folder.
    EXPECT_TRUE(library_tree_files(temp / "Via").empty());

    const fs::path legacy = temp / "Legacy";
    write_tree_file(legacy / "library.properties", "name=Legacy\n");
    write_tree_file(legacy / "Legacy.h", "");
    write_tree_file(legacy / "utility" / "u.c", "");
    // Without src, the root's own files and utility make up the layout, so this folder must be
    // missing from the result.
    write_tree_file(legacy / "other" / "o.c", "");
    EXPECT_EQ(
        library_tree_files(legacy),
        (std::vector<fs::path>{legacy / "Legacy.h", legacy / "library.properties", legacy / "utility/u.c"}));
}

}  // namespace
}  // namespace zarn::engine::pipeline::library_trees
