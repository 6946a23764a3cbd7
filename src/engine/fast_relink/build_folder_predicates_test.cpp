/*
 * Checks the path decisions on small trees written into temporary folders, so links, modification
 * times and missing files are real; the core-folder test alone works on paths that need not exist.
 * The table tests give each row a trace naming the case, because a failure inside the loop would
 * otherwise not tell which row broke. Rows and trees are built so that a single rule can explain
 * each expected answer.
 */
#include "engine/fast_relink/build_folder_predicates.hpp"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// "core2" shares the text "/b/build/core" with the core folder, so a compare without a folder
// boundary would wrongly accept it. The build folder itself is not part of its core.
TEST(IsBuildCoreDir, TheCoreFolderAndWhatLiesBelowItKeepingLetterCase) {
    const fs::path build = "/b/build";
    const struct {
        std::string path;
        bool core;
    } rows[] = {{"/b/build/core", true},       {"/b/build/core/", true},     {"/b/build/core/x/y.o", true},
                {"/b/build/core2/x.o", false}, {"/b/build/CORE/w.o", false}, {"/b/build", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(is_build_core_dir(build, row.path), row.core);
    }
}

// Each kept row has one ground to stay: the core object's source lies in an unrelated folder, and
// the core source's object lies outside "core", so neither rule can cover for the other.
TEST(KeepCcdbRowOnPrune, CoreSketchAndCurrentLibrariesStayOthersGo) {
    const TempDir dir;
    const fs::path build = dir / "build";
    write_tree_file(dir / "current/Lib/a.cpp", "");
    write_tree_file(dir / "old/Gone/b.cpp", "");
    fs::create_directories(dir / "links");
    // The link's own path is outside the "current/" prefix, so the row through it stays only when
    // the link is resolved to its target.
    fs::create_symlink(dir / "current/Lib", dir / "links/Lib");
    // The object path appears solely after "-o", so the predicate has to find it in the arguments.
    const auto row = [&](const fs::path& source, const fs::path& object) {
        CompileCommandEntry entry;
        entry.file = source.string();
        entry.arguments = {"avr-g++", "-c", source.string(), "-o", object.string()};
        return entry;
    };
    // The closing slash keeps a sibling folder such as "current2" from matching as a text prefix.
    const std::vector<std::string> prefixes{(dir / "current/").string()};
    const platform_config::PlatformPropertyMap properties{
        {"build.core.path", (dir / "cores/arduino").string()}};
    const struct {
        std::string name;
        CompileCommandEntry entry;
        bool kept;
    } rows[] = {
        {"sketch unit", row(build / "sketch/S.ino.cpp", build / "sketch/S.ino.cpp.o"), true},
        {"core object", row(dir / "elsewhere/x.c", build / "core/x.c.o"), true},
        {"core source", row(dir / "cores/arduino/main.cpp", build / "main.cpp.o"), true},
        {"current library", row(dir / "current/Lib/a.cpp", build / "libraries/a.o"), true},
        {"through a link", row(dir / "links/Lib/a.cpp", build / "libraries/a.o"), true},
        {"old library", row(dir / "old/Gone/b.cpp", build / "libraries/b.o"), false},
    };
    for (const auto& case_row : rows) {
        SCOPED_TRACE(case_row.name);
        EXPECT_EQ(keep_ccdb_row_on_prune(build, properties, prefixes, case_row.entry), case_row.kept);
    }
}

// The steps build on each other: no depfile, a good depfile, a listed header removed, then a
// depfile without a rule.
TEST(NewestDependencyMtime, ListedInputsDecideAndAMissingOneIsUnknown) {
    const TempDir dir;
    const fs::path source = dir / "src/a.c";
    const fs::path object = dir / "build/a.c.o";
    write_tree_file(source, "");
    write_tree_file(dir / "src/a.hpp", "");
    write_tree_file(object, "");
    // Two hours back makes the header written a moment ago clearly the newest; with near-equal
    // times the test could not tell which file decided.
    const auto old_time = fs::last_write_time(source) - std::chrono::hours(2);
    fs::last_write_time(source, old_time);
    CompileCommandEntry row;
    row.directory = (dir / "src").string();
    // New facts for each call, because the files change between calls and nothing learned earlier
    // may answer for them.
    const auto newest = [&] {
        InputFacts facts{dir.path()};
        return newest_dependency_mtime(row, object, source, facts);
    };
    // Without a depfile, the newer header beside the source counts.
    EXPECT_EQ(newest(), platform::fs::file_modified_millis(dir / "src/a.hpp"));

    // The source is listed by absolute path and the header by a relative one, which must resolve
    // against the row's folder "src".
    write_tree_file(dir / "build/a.c.d", "a.c.o: " + source.string() + " a.hpp\n");
    EXPECT_EQ(newest(), platform::fs::file_modified_millis(dir / "src/a.hpp"));
    fs::remove(dir / "src/a.hpp");
    EXPECT_EQ(newest(), k_unknown_input_time);
    // The source still exists and the removed header is no longer listed, so the unusable depfile
    // alone makes the time unknown.
    write_tree_file(dir / "build/a.c.d", "no rule");
    EXPECT_EQ(newest(), k_unknown_input_time);
}

TEST(PlatformLibraryRoots, OnlyTheLibrariesOfAnInstalledPlatform) {
    const TempDir dir;
    const fs::path platform = dir / "root/packages/arduino/hardware/avr/1.8.7";
    fs::create_directories(platform / "libraries");
    fs::create_directories(dir / "outside/libraries");
    const auto roots = [&](const std::string& value) {
        return platform_library_roots({{"runtime.platform.path", value}}, dir / "root");
    };
    // Blanks and quotes around the property value are accepted. The expected path is canonical
    // because the temporary folder may itself be reached through a link.
    EXPECT_EQ(roots(" \"" + platform.string() + "\" "),
              std::vector<fs::path>{fs::canonical(platform / "libraries")});
    // This folder does have a "libraries" folder, so its place outside "packages" is what rules it
    // out.
    EXPECT_EQ(roots((dir / "outside").string()), std::vector<fs::path>{});
    EXPECT_EQ(roots((platform / "missing").string()), std::vector<fs::path>{});
    EXPECT_EQ(platform_library_roots({}, dir / "root"), std::vector<fs::path>{});
}

// The two "Zed" folders yield the same text and collapse into one reason, while "false", an empty
// value and a missing folder yield none. "Zed" is passed first, so finding "Alpha" in front shows
// the sorting.
TEST(LibraryLinkSemanticsReasons, SortedAndEachOnce) {
    const TempDir dir;
    write_tree_file(dir / "a/Zed/library.properties", "name=Zed\nprecompiled=true\n");
    write_tree_file(dir / "b/Zed/library.properties", "name=Zed\nprecompiled=true\n");
    write_tree_file(dir / "Alpha/library.properties", "name=Alpha\nldflags=-lm\n");
    write_tree_file(dir / "Plain/library.properties", "name=Plain\nprecompiled=false\ndot_a_linkage=\n");
    EXPECT_EQ(library_link_semantics_reasons(
                  {dir / "a/Zed", dir / "Plain", dir / "b/Zed", dir / "Alpha", dir / "Missing"}),
              (std::vector<std::string>{"Alpha declares ldflags=-lm", "Zed declares precompiled=true"}));
}

}  // namespace
}  // namespace zarn::engine::fast_relink
