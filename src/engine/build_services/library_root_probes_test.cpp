/*
 * Checks the header lookups, link declarations and path questions of library_root_probes.hpp. The
 * disk tests build small library trees in a temporary folder, including links, and compare whole
 * name sets, so an extra name fails as surely as a missing one. Expected paths start from the
 * canonical temporary folder wherever results are canonical paths.
 */
#include "engine/build_services/library_root_probes.hpp"

#include <gtest/gtest.h>

#include "base/path_text/path_text.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

TEST(LibraryRootProbes, IncludeNamesAreComparedInOneForm) {
    // Trimming exposes ".\./", which becomes "././" and is stripped completely; the inner
    // backslash turns into "/" and the letters are lowered.
    EXPECT_EQ(normalize_include_name(" .\\./Utility\\X.H "), "utility/x.h");
    EXPECT_EQ(normalize_include_name("././a.h"), "a.h");
    EXPECT_EQ(normalize_include_name("  "), "");
}

TEST(LibraryRootProbes, HeaderNamesFollowTheSourceLayout) {
    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    // Several files are there to be left out: modern/Top.h lies beside src, Hidden.h is in a dot
    // folder, impl.cpp is no header, and legacy/other is neither the library folder itself nor
    // utility.
    for (const char* file :
         {"modern/src/Foo.h", "modern/src/sub/Bar.hpp", "modern/Top.h", "modern/src/.git/Hidden.h",
          "modern/src/impl.cpp", "legacy/Foo.h", "legacy/utility/Baz.h", "legacy/other/No.h", "outside/Out.h",
          "unsafe/Top.h", "unsafe_utility/Top.h"}) {
        write_tree_file(base / file, "");
    }
    // The two links differ in effect. A linked src makes the whole folder provide nothing, not
    // even its Top.h, while a linked utility only loses that subfolder and Top.h remains.
    fs::create_directory_symlink(base / "outside", base / "unsafe" / "src");
    fs::create_directory_symlink(base / "outside", base / "unsafe_utility" / "utility");
    fs::create_directory_symlink(base / "modern", base / "modern_link");
    struct Case {
        fs::path folder;
        std::set<std::string> names;
    };
    for (const Case& row : std::vector<Case>{
             {base / "modern", {"foo.h", "sub/bar.hpp"}},
             {base / "modern" / "src", {"foo.h", "sub/bar.hpp"}},
             {base / "legacy", {"foo.h", "baz.h", "utility/baz.h"}},
             {base / "unsafe", {}},
             {base / "unsafe_utility", {"top.h"}},
             {base / "modern_link", {}},
             {base / "missing", {}},
         }) {
        SCOPED_TRACE(row.folder.string());
        EXPECT_EQ(classify_library_root_layout(row.folder), row.names);
    }
    // The request is normalised to "sub/bar.hpp" before the search, so its case, backslash and
    // leading "./" do not matter.
    EXPECT_TRUE(library_provides_header("./Sub\\Bar.hpp", base / "modern"));
    EXPECT_FALSE(library_provides_header("top.h", base / "modern"));
    EXPECT_FALSE(library_provides_header(" ", base / "modern"));

    write_tree_file(base / "second" / "src" / "foo.h", "");
    // The result is in byte order, not in the order of the roots, so modern comes before second.
    // modern_link resolves to modern and is merged with it, and the missing folder is passed over.
    EXPECT_EQ(
        library_root_walk(
            {base / "second", base / "modern_link", base / "modern", base / "legacy" / "missing"}, "Foo.h"),
        (std::vector<std::string>{path_text::to_forward_slash_path(base / "modern"),
                                  path_text::to_forward_slash_path(base / "second")}));
    EXPECT_TRUE(library_root_walk({base / "modern"}, "").empty());
}

TEST(LibraryRootProbes, LinkDeclarationsAreTheFirstLineAskingForLinkerInput) {
    TempDir temp;
    struct Case {
        std::string properties;
        std::optional<std::string> declaration;
    };
    // In the first row precompiled=False is passed over and the search goes on to ldflags. The
    // second shows the key lowered and the line ending trimmed. The third keeps "false" as a real
    // ldflags value, and the last has an empty value, which declares nothing.
    for (const Case& row : std::vector<Case>{
             {"name=X\nprecompiled=False\nldflags=-lm\n", "Lib declares ldflags=-lm"},
             {"DOT_A_LINKAGE = true\r\n", "Lib declares dot_a_linkage=true"},
             {"ldflags=false\n", "Lib declares ldflags=false"},
             {"precompiled=\nname=X\n", std::nullopt},
         }) {
        SCOPED_TRACE(row.properties);
        // Each row replaces the same file, so the folder name in the message is "Lib" throughout.
        write_tree_file(temp / "Lib" / "library.properties", row.properties);
        EXPECT_EQ(library_link_declaration(temp / "Lib"), row.declaration);
    }
    EXPECT_EQ(library_link_declaration(temp / "Missing"), std::nullopt);
}

TEST(LibraryRootProbes, CFamilyRowsAndLibraryParents) {
    // Case is ignored, so "drv.C" counts as a C-family source, while "start.S" becomes ".s", which
    // is not among the accepted endings.
    for (const auto& [file, c_family] :
         std::vector<std::pair<std::string, bool>>{{"/b/sketch/main.ino.cpp", true},
                                                   {"drv.C", true},
                                                   {"x.cxx", true},
                                                   {"start.S", false},
                                                   {"lib.h", false}}) {
        documents::CompileCommandEntry row;
        row.file = file;
        EXPECT_EQ(is_c_family_source_name(row), c_family) << file;
    }

    TempDir temp;
    const fs::path base = fs::canonical(temp.path());
    write_tree_file(base / "libs" / "Servo" / "library.properties", "name=Servo\n");
    write_tree_file(base / "libs" / "Servo" / "src" / "Servo.cpp", "");
    // Metadata in the container makes it the nearest match for Loose/x.h. The answer must then be
    // none, neither the container nor Loose.
    write_tree_file(base / "Libraries" / "library.properties", "name=Container\n");
    write_tree_file(base / "Libraries" / "Loose" / "x.h", "");
    // "libs" is no container name, so Servo is found through its library.properties alone.
    EXPECT_EQ(library_parent_kind(base / "libs" / "Servo" / "src" / "Servo.cpp"), base / "libs" / "Servo");
    EXPECT_EQ(library_parent_kind(base / "Libraries" / "Loose" / "x.h"), std::nullopt);
}

}  // namespace
}  // namespace zarn::engine::build_services
