/*
 * Builds small library trees in temporary folders and checks both the include scan and the choice
 * of a header's provider. The trees hold a case on each side of a limit: depth eight and nine, one
 * provider and two, a sketch library and a platform library with the same header.
 */
#include "engine/fast_relink/header_scan.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

TEST(TreeHeaderIncludes, ReadsSourcesToDepthEightAndSkipsExamplesAndLinks) {
    const TempDir dir;
    write_tree_file(dir / "lib/src/a.cpp", "#include <One.h>\n#include \"two.h\"\n");
    write_tree_file(dir / "lib/src/b.HPP", "  #  include <Three.h>\n");
    write_tree_file(dir / "lib/src/c.txt", "#include <Text.h>\n");
    write_tree_file(dir / "lib/Examples/e.h", "#include <Example.h>\n");
    // Eight folders below the root is the last level read; the file one folder further down must
    // leave no trace.
    write_tree_file(dir / "lib/1/2/3/4/5/6/7/8/deep.h", "#include <Eight.h>\n");
    write_tree_file(dir / "lib/1/2/3/4/5/6/7/8/9/deeper.h", "#include <Nine.h>\n");
    write_tree_file(dir / "outside/o.h", "#include <Outside.h>\n");
    // The linked folder holds a readable header, so "Outside.h" would turn up in the set if the
    // link were followed.
    fs::create_directory_symlink(dir / "outside", dir / "lib/linked");
    // Starts with an entry to show that the scan adds to the caller's set and does not clear it.
    std::set<std::string> includes{"Kept.h"};
    collect_tree_header_includes(dir / "lib", 0, includes);
    // The scanner compares include names in lower case.
    EXPECT_EQ(includes, (std::set<std::string>{"Kept.h", "eight.h", "one.h", "three.h", "two.h"}));
}

TEST(CoreHeaderProvider, SketchLibrariesFirstThenExactlyOnePlatformLibrary) {
    const TempDir dir;
    // Shared.h is in two sketch libraries, Own.h in one sketch and one platform library, Wire.h in
    // one platform library and Twice.h in two.
    for (const char* header :
         {"sketch/A/src/Shared.h", "sketch/B/src/Shared.h", "sketch/A/src/Own.h", "platform/P/src/Own.h",
          "platform/P/src/Wire.h", "platform/Q/src/Twice.h", "platform/R/src/Twice.h"}) {
        write_tree_file(dir / header, "");
    }
    const std::vector<fs::path> sketch{dir / "sketch/A", dir / "sketch/B"};
    const std::vector<fs::path> platform{dir / "platform"};
    // Providers are reported by canonical path, so the expected texts need the resolved temporary
    // folder.
    const std::string root = fs::canonical(dir.path()).string();
    EXPECT_EQ(
        resolve_core_header_provider(sketch, platform, "Shared.h").error().message,
        "Fast Relink header provider is ambiguous in explicit/declared libraries: Shared.h has 2 canonical "
        "providers [" +
            root + "/sketch/A, " + root + "/sketch/B]");
    EXPECT_EQ(resolve_core_header_provider(sketch, platform, "Own.h"), std::nullopt);
    EXPECT_EQ(resolve_core_header_provider(sketch, platform, "Wire.h"), root + "/platform/P");
    EXPECT_EQ(
        resolve_core_header_provider(sketch, platform, "Twice.h").error().message,
        "Fast Relink header provider is ambiguous in the current Core platform: Twice.h has 2 canonical "
        "providers [" +
            root + "/platform/Q, " + root + "/platform/R]");
    EXPECT_EQ(resolve_core_header_provider(sketch, platform, "None.h"), std::nullopt);
}

}  // namespace
}  // namespace zarn::engine::fast_relink
