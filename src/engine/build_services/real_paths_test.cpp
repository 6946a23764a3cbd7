/*
 * Runs the path helpers on small trees in a temporary folder, with real links among the entries.
 * The trees are addressed through the canonical form of that folder, because the answers are
 * canonical and would not compare equal if the folder itself were reached through a link. The
 * helpers for contained files and library roots are covered here as well.
 */
#include "engine/build_services/real_paths.hpp"
#include "engine/build_services/library_paths.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

TEST(RealPaths, LinksAreNeverRealFoldersOrContainedFiles) {
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    write_tree_file(base / "dir" / "file.txt", "x");
    // Both links point to entries that pass the checks under their own names, so a refusal can
    // come only from the link.
    fs::create_directory_symlink(base / "dir", base / "dir-link");
    fs::create_symlink(base / "dir" / "file.txt", base / "file-link");

    EXPECT_EQ(canonical_real_directory(base / "dir"), base / "dir");
    EXPECT_EQ(canonical_real_directory(base / "dir-link"), std::nullopt);
    EXPECT_EQ(canonical_real_directory(base / "dir" / "file.txt"), std::nullopt);
    EXPECT_EQ(canonical_real_directory(base / "missing"), std::nullopt);

    // Dot segments are accepted when the path they lead to lies within the base, and the answer
    // comes back without them.
    EXPECT_EQ(canonicalize_contained_file(base, base / "dir" / ".." / "dir" / "file.txt"),
              base / "dir" / "file.txt");
    EXPECT_EQ(canonicalize_contained_file(base, base / "file-link"), std::nullopt);
    // The folder dir/sub was not created, and the file lies beside it instead of below it.
    EXPECT_EQ(canonicalize_contained_file(base / "dir" / "sub", base / "dir" / "file.txt"), std::nullopt);
    // The base does not count as a file contained in itself.
    EXPECT_EQ(canonicalize_contained_file(base / "dir", base / "dir"), std::nullopt);
    EXPECT_EQ(existing_ordinary_path(base / "file-link"), std::nullopt);
    EXPECT_EQ(existing_ordinary_path(base / "dir" / "file.txt"), base / "dir" / "file.txt");
}

TEST(RealPaths, WorkingFolderTextsResolveAgainstTheBase) {
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    fs::create_directories(base / "build");
    // A name with a space at each end tells the spaces outside the quotes, which are trimmed, from
    // those inside, which belong to the name.
    fs::create_directories(base / " a ");
    fs::create_directory_symlink(base / "build", base / "link");
    struct Case {
        std::string_view text;
        std::optional<fs::path> folder;
    };
    // The link row leads to the existing build folder and still expects nothing, the same answer
    // as for a missing one.
    for (const Case& row : std::initializer_list<Case>{{"\"build\"", base / "build"},
                                                       {"", base},
                                                       {"  \"'\"  ", base},
                                                       {"\" a \"", base / " a "},
                                                       {"link", std::nullopt},
                                                       {"missing", std::nullopt}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(resolve_relative_to_base(row.text, base), row.folder);
    }
    // An absolute text is used as it is, so the base plays no part in the answer.
    EXPECT_EQ(resolve_relative_to_base((base / "build").string(), "/nowhere"), base / "build");
}

TEST(RealPaths, LibraryRootIsTheMetadataFolderElseTheFolderInLibraries) {
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    // Servo is marked by its library.properties. Bare has no metadata and counts through its place
    // below LIBRARIES, whose capitals must not matter. In Shim the metadata lies one level deeper,
    // so the root is the json folder and not Shim. The core folder has neither mark and so no
    // root.
    write_tree_file(base / "sketchbook" / "libraries" / "Servo" / "library.properties", "name=Servo\n");
    write_tree_file(base / "sketchbook" / "libraries" / "Servo" / "src" / "Servo.h", "");
    write_tree_file(base / "LIBRARIES" / "Bare" / "utility" / "x.h", "");
    write_tree_file(base / "zarn_shim_libs" / "Shim" / "json" / "library.json", "{}");
    write_tree_file(base / "core" / "Arduino.h", "");
    struct Case {
        fs::path path;
        std::optional<fs::path> root;
    };
    for (const Case& row : std::initializer_list<Case>{
             {base / "sketchbook" / "libraries" / "Servo" / "src" / "Servo.h",
              base / "sketchbook" / "libraries" / "Servo"},
             {base / "LIBRARIES" / "Bare" / "utility" / "x.h", base / "LIBRARIES" / "Bare"},
             {base / "zarn_shim_libs" / "Shim" / "json" / "library.json",
              base / "zarn_shim_libs" / "Shim" / "json"},
             {base / "core" / "Arduino.h", std::nullopt}}) {
        SCOPED_TRACE(row.path.string());
        EXPECT_EQ(find_library_root(row.path), row.root);
    }
}

TEST(RequirePathParts, AbsolutePathWithAnExistingParent) {
    const TempDir dir;
    const fs::path parent = fs::canonical(dir.path());
    // The input uses the folder as the helper class gives it and the expectation its canonical
    // form, which shows that the parent is resolved.
    EXPECT_EQ(require_path_parts(dir / "new.bin", "target"), parent / "new.bin");
    EXPECT_EQ(require_path_parts("rel/x", "target").error().message,
              "target must be an absolute path: rel/x");
    // The message repeats the path as it was passed in, so the expected text is built from dir and
    // not from the canonical parent.
    EXPECT_EQ(require_path_parts(dir / "no/x", "target").error().message,
              "target parent does not exist: " + (dir / "no/x").string());
    EXPECT_EQ(require_path_parts("/", "target").error().message, "target has no parent: /");
}

}  // namespace
}  // namespace zarn::engine::build_services
