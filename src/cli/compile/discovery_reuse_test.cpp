#include "cli/compile/discovery_reuse.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

namespace fs = std::filesystem;

TEST(DiscoveryKey, NamesTheSameDiscoveryWhereverTheSketchAndTheBuildFolderAre) {
    const auto inputs = [](const std::string& sketch, const std::string& build) {
        return DiscoveryInputs{.build_path = build,
                               .sketch_folder = sketch,
                               .preprocessor = {"avr-g++", "-E", "-I/core", build + "/source"},
                               .architecture = "avr",
                               .sources = {{build + "/sketch/a.ino.cpp.merged",
                                            "#include <Wire.h>\n#line 1 \"" + sketch + "/a.ino\"\n"},
                                           {sketch + "/a.h", "int a;\n"}},
                               .libraries = {"/libraries/Wire"}};
    };
    const DiscoveryInputs one = inputs("/one/a", "/build/one");
    EXPECT_EQ(discovery_key(one), discovery_key(inputs("/two/a", "/build/two")));
    const std::vector<std::pair<std::string_view, void (*)(DiscoveryInputs&)>> changes{
        {"another flag",
         [](DiscoveryInputs& in) { in.preprocessor.insert(in.preprocessor.begin() + 2, "-DX"); }},
        {"another architecture", [](DiscoveryInputs& in) { in.architecture = "samd"; }},
        {"a sketch header edited",
         [](DiscoveryInputs& in) { in.sources.back().second = "#include <SPI.h>\n"; }},
        {"a library more", [](DiscoveryInputs& in) { in.libraries.push_back("/libraries/SPI"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        DiscoveryInputs changed = one;
        change(changed);
        EXPECT_NE(discovery_key(changed), discovery_key(one));
    }
}

TEST(DiscoveryEntry, IsReadOnlyWhole) {
    zarn::testing::TempDir folder;
    const fs::path build = folder / "build";
    const fs::path entry = folder / "discovery" / "entry";
    const std::vector<IncludeCacheEntry> steps{{"", "", "/core"},
                                               {(build / "sketch" / "a.ino.cpp.merged").string(), "", ""}};
    store_discovery(entry, build, steps, {}, std::chrono::system_clock::now());
    ASSERT_EQ(load_discovery(entry, build), steps);
    const fs::path other = folder / "other";
    EXPECT_EQ(load_discovery(entry, other)->back().source_file,
              (other / "sketch" / "a.ino.cpp.merged").string());

    const std::string whole = zarn::testing::read_file(entry);
    ASSERT_TRUE(whole.ends_with("\nend\n")) << whole;
    for (const std::string& damaged :
         {whole.substr(0, whole.size() - 4), whole + "step\tx\ty\tz\n", whole.substr(0, whole.find('\n') + 1),
          "end\n" + whole, std::string()}) {
        SCOPED_TRACE(damaged);
        zarn::testing::write_file(entry, damaged);
        EXPECT_FALSE(load_discovery(entry, build));
    }
}

// A header edited while a long discovery ran (here: one begun before the edit, kept more than the
// settling time after it) may have been read before the edit: its discovery is not kept.
TEST(DiscoveryEntry, IsNotKeptWhenAFileChangedAfterTheDiscoveryBegan) {
    zarn::testing::TempDir folder;
    const fs::path build = folder / "build";
    const fs::path library = folder / "libraries" / "Alpha";
    const fs::path entry = folder / "discovery" / "entry";
    const std::vector<IncludeCacheEntry> steps{{(build / "sketch" / "a.ino.cpp.merged").string(), "", ""}};
    fs::create_directories(library);
    const auto began = std::chrono::system_clock::now();
    zarn::testing::write_file(library / "Alpha.h", "#include <Beta.h>\nint alpha();\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    store_discovery(entry, build, steps, {library}, began);
    EXPECT_FALSE(load_discovery(entry, build));
    store_discovery(entry, build, steps, {library}, std::chrono::system_clock::now());
    EXPECT_EQ(load_discovery(entry, build), steps);
}

}  // namespace
}  // namespace zarn::cli::compile
