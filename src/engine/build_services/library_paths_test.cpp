/*
 * Checks the functions of library_paths.hpp against real folders, files and links built in a
 * temporary folder. Each test that uses the disk takes the canonical form of that folder first and
 * builds its expected paths from it, because results come back canonical and are compared as
 * paths; a temporary folder reached through a link would otherwise make them differ. The trees mix
 * accepted entries with links and paths that leave the root, so refusals are checked beside
 * successes. The last test parses plain strings and needs no disk.
 */
#include "engine/build_services/library_paths.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

TEST(LibraryPaths, SubfoldersCountOnlyWhenTheyAreRealFoldersInsideTheRoot) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    fs::create_directories(root / "lib" / "src");
    fs::create_directories(root / "outside");
    write_tree_file(root / "lib" / "file", "x");
    fs::create_directory_symlink(root / "outside", root / "lib" / "linked");
    // The target is never created. A broken link must still be rejected as a link, whereas a name
    // with no entry at all is merely absent.
    fs::create_directory_symlink(root / "nowhere", root / "lib" / "dangling");
    const fs::path lib = root / "lib";
    struct Case {
        fs::path path;
        WithinRoot::State state;
    };
    // The root passed below is lib, so its sibling "outside" exists on disk but is out of bounds.
    // "src/.." resolves to lib itself, which is not strictly inside lib, so it is rejected just as
    // lib is. A plain file counts as absent, because only a folder can be found.
    for (const Case& row : std::vector<Case>{{lib / "src", WithinRoot::State::found},
                                             {lib / "missing", WithinRoot::State::absent},
                                             {lib / "missing" / "deeper", WithinRoot::State::absent},
                                             {lib / "file", WithinRoot::State::absent},
                                             {lib / "linked", WithinRoot::State::rejected},
                                             {lib / "dangling", WithinRoot::State::rejected},
                                             {lib, WithinRoot::State::rejected},
                                             {lib / "src" / "..", WithinRoot::State::rejected},
                                             {root / "outside", WithinRoot::State::rejected}}) {
        SCOPED_TRACE(row.path.string());
        const WithinRoot result = canonicalize_within_root(lib, row.path);
        EXPECT_EQ(result.state, row.state);
        if (row.state == WithinRoot::State::found) {
            EXPECT_EQ(result.canonical, lib / "src");
        }
    }
}

TEST(LibraryPaths, ContainedFilesAreOrdinaryFilesReachedWithoutLinks) {
    TempDir temp;
    const fs::path base = fs::canonical(temp.path()) / "base";
    write_tree_file(base / "a.h", "a");
    fs::create_directories(base / "folder");
    fs::create_symlink(base / "a.h", base / "link.h");
    write_tree_file(base.parent_path() / "outside.h", "o");
    EXPECT_EQ(canonicalize_contained_file(base, base / "a.h"), base / "a.h");
    // The detour through "folder" ends inside base again, and the result is the resolved path, not
    // the text passed in.
    EXPECT_EQ(canonicalize_contained_file(base, base / "folder" / ".." / "a.h"), base / "a.h");
    // link.h is refused although its target a.h lies inside base, since the entry itself must not
    // be a link. outside.h is tried by its own path and through "..", so neither spelling gets
    // past the containment check.
    for (const fs::path& refused : {base / "link.h", base / "folder", base / "missing.h",
                                    base.parent_path() / "outside.h", base / ".." / "outside.h"}) {
        SCOPED_TRACE(refused.string());
        EXPECT_EQ(canonicalize_contained_file(base, refused), std::nullopt);
    }
}

TEST(LibraryPaths, WalksStayInsideTheRootInAStableOrder) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path()) / "lib";
    for (const char* file : {"b.h", "A.h", "sub/c.h", "sub/deeper/d.h", ".git/x.h", ".hidden.h"}) {
        write_tree_file(root / file, "x");
    }
    write_tree_file(root.parent_path() / "outside" / "o.h", "o");
    fs::create_directory_symlink(root.parent_path() / "outside", root / "linked");
    fs::create_symlink(root / "b.h", root / "b_link.h");

    std::vector<fs::path> files;
    collect_files_within_root(root, root, 64, DotFolders::skip, files);
    // Skipping dot folders drops .git/x.h but keeps .hidden.h, which is a file. The linked folder
    // and b_link.h add nothing, so b.h appears once.
    EXPECT_EQ(files, (std::vector<fs::path>{root / ".hidden.h", root / "A.h", root / "b.h",
                                            root / "sub" / "c.h", root / "sub" / "deeper" / "d.h"}));

    // The walk appends to the vector, so it has to be emptied between calls.
    files.clear();
    collect_files_within_root(root, root / "sub", 0, DotFolders::enter, files);
    EXPECT_EQ(files, (std::vector<fs::path>{root / "sub" / "c.h"}));

    files.clear();
    // The root is level 0, so a limit of 1 enters .git and sub but stops before sub/deeper,
    // leaving d.h out.
    collect_files_within_root(root, root, 1, DotFolders::enter, files);
    EXPECT_EQ(files, (std::vector<fs::path>{root / ".git" / "x.h", root / ".hidden.h", root / "A.h",
                                            root / "b.h", root / "sub" / "c.h"}));

    // The first call starts in a folder above its root and the second in a link; each must append
    // nothing.
    files.clear();
    collect_files_within_root(root / "sub", root, 64, DotFolders::skip, files);
    collect_files_within_root(root, root / "linked", 64, DotFolders::skip, files);
    EXPECT_TRUE(files.empty());
}

TEST(LibraryPaths, SourceLayoutFollowsTheSrcAndUtilityFolders) {
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    fs::create_directories(base / "modern" / "src");
    fs::create_directories(base / "legacy" / "utility");
    fs::create_directories(base / "elsewhere");
    fs::create_directories(base / "unsafe");
    fs::create_directory_symlink(base / "elsewhere", base / "unsafe" / "src");
    // The folder name is matched without regard to case, so "Src" is itself a source tree and
    // needs no src subfolder.
    fs::create_directories(base / "Src");

    EXPECT_EQ(read_source_layout(base / "modern").kind, SourceLayoutKind::modern);
    EXPECT_EQ(read_source_layout(base / "modern").tree, base / "modern" / "src");
    EXPECT_EQ(read_source_layout(base / "unsafe").kind, SourceLayoutKind::unsafe_modern);
    EXPECT_EQ(read_source_layout(base / "Src").kind, SourceLayoutKind::source_root);
    const SourceLayout legacy = read_source_layout(base / "legacy");
    EXPECT_EQ(legacy.kind, SourceLayoutKind::legacy);
    // Order matters here: the folder's own files come first, with limit 0 so that its other
    // subfolders stay out, and the utility walk follows.
    const std::vector<SourceWalk> walks = source_layout_walks(base / "legacy", legacy);
    ASSERT_EQ(walks.size(), 2u);
    EXPECT_EQ(walks[0].folder, base / "legacy");
    EXPECT_EQ(walks[0].level_limit, 0u);
    EXPECT_EQ(walks[1].folder, base / "legacy" / "utility");
    // A src link gives no walks at all; the layout does not fall back to the legacy one.
    EXPECT_TRUE(source_layout_walks(base / "unsafe", read_source_layout(base / "unsafe")).empty());
}

TEST(LibraryPaths, LibraryRootIsTheNearestFolderWithMetadataElseTheOneInAContainer) {
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    write_tree_file(base / "libraries" / "Servo" / "library.properties", "name=Servo\n");
    write_tree_file(base / "libraries" / "Servo" / "src" / "Servo.h", "");
    // No metadata file exists here, so the answer comes from the container name, again in any
    // case: Plain is the folder directly inside "Libraries", however deep x.h lies.
    write_tree_file(base / "Libraries" / "Plain" / "src" / "deep" / "x.h", "");
    write_tree_file(base / "other" / "x.h", "");
    EXPECT_EQ(find_library_root(base / "libraries" / "Servo" / "src" / "Servo.h"),
              base / "libraries" / "Servo");
    EXPECT_EQ(find_library_root(base / "Libraries" / "Plain" / "src" / "deep" / "x.h"),
              base / "Libraries" / "Plain");
    EXPECT_EQ(find_library_root(base / "other" / "x.h"), std::nullopt);
}

TEST(LibraryPaths, DependsNamesComeFromTheFirstDependsLine) {
    // The key matches despite its capital and the spaces around it, the empty item between the two
    // commas is dropped, and the second depends line is ignored, so D is missing.
    EXPECT_EQ(parse_library_depends("name=X\r\n Depends = A (>=1.0), B,, C\r\ndepends=D\n"),
              (std::vector<std::string>{"A", "B", "C"}));
    // A line without "=" is no property, even when its text is the key.
    EXPECT_EQ(parse_library_depends("depends\nname=x\n"), std::vector<std::string>{});
    // Names may contain spaces, and only the last parenthesised part is cut, so "A (x) (y)"
    // becomes "A (x)".
    EXPECT_EQ(parse_library_depends("depends=Sensor Kit (1.2) ,Bus Tools, A (x) (y)"),
              (std::vector<std::string>{"Sensor Kit", "Bus Tools", "A (x)"}));
}

}  // namespace
}  // namespace zarn::engine::build_services
