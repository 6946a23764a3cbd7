/*
 * Checks property lookup, library include options and the synthesis of the first database against
 * real files in temporary folders. The synthesis tests share a fixture that holds a complete valid
 * request, and each test alters only the properties or request fields it is about. Results are
 * read back from disk and compared as whole rows or whole file contents, so order and extra output
 * count too.
 */
#include "engine/fast_relink/ccdb_synthesis.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/fast_relink/ccdb_argv.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;
using Tokens = std::vector<std::string>;

// Key a keeps the blanks of its variant, while b has a blank variant and falls back to its trimmed
// plain value. Key c is blank and has no variant, d shows that a suffix for another host is
// ignored, and e is absent altogether.
TEST(LookupPlatformProperty, HostVariantWinsWhenNotBlank) {
    const PlatformPropertyMap properties{{"a.linux", " x "}, {"a", "plain"}, {"b.linux", "  "},
                                         {"b", " y "},       {"c", " "},     {"d.windows", "w"},
                                         {"d", "d"}};
    EXPECT_EQ(lookup_platform_property(properties, "a"), " x ");
    EXPECT_EQ(lookup_platform_property(properties, "b"), "y");
    EXPECT_EQ(lookup_platform_property(properties, "c"), std::nullopt);
    EXPECT_EQ(lookup_platform_property(properties, "d"), "d");
    EXPECT_EQ(lookup_platform_property(properties, "e"), std::nullopt);
}

// Modern has both src and utility, yet only src may appear. Legacy gives the folder followed by
// its utility, and Plain gives the folder alone.
TEST(LibraryIncludeDirs, LayoutDecidesTheFolders) {
    const TempDir dir;
    write_tree_file(dir / "Modern/src/a.h", "");
    write_tree_file(dir / "Modern/utility/u.h", "");
    write_tree_file(dir / "Legacy/a.h", "");
    write_tree_file(dir / "Legacy/utility/u.h", "");
    write_tree_file(dir / "Plain/a.h", "");
    write_tree_file(dir / "elsewhere/a.h", "");
    fs::create_directories(dir / "Linked");
    // The target of the link is a real folder with a header in it, so the empty result for Linked
    // comes from src being a link and not from a missing folder.
    fs::create_directory_symlink(dir / "elsewhere", dir / "Linked/src");
    // The options hold resolved paths, so the expected text must start from the resolved root; the
    // temporary folder may itself lie behind a link.
    const std::string root = fs::canonical(dir.path()).string();
    EXPECT_EQ(library_include_dirs(dir / "Modern"), Tokens{"-I" + root + "/Modern/src"});
    EXPECT_EQ(library_include_dirs(dir / "Modern/src"), Tokens{"-I" + root + "/Modern/src"});
    EXPECT_EQ(library_include_dirs(dir / "Legacy"),
              (Tokens{"-I" + root + "/Legacy", "-I" + root + "/Legacy/utility"}));
    EXPECT_EQ(library_include_dirs(dir / "Plain"), Tokens{"-I" + root + "/Plain"});
    EXPECT_EQ(library_include_dirs(dir / "Linked"), Tokens{});
    EXPECT_EQ(library_include_dirs(dir / "missing"), Tokens{});
}

// Members are initialized in the order of declaration, and later ones use earlier ones: root needs
// dir, build needs root, and properties and request need both or one of them. Reordering them
// would read unset paths. The build folder is only named here, not created.
struct SynthesisFixture {
    TempDir dir;
    fs::path root = fs::canonical(dir.path());
    fs::path build = root / "build";
    // The quotes around the compiler and the platform path and the blanks around the variant path
    // are deliberate: the expected row contains none of them.
    PlatformPropertyMap properties{
        {"recipe.cpp.o.pattern",
         "\"/t/avr-g++\" -c -O1 -g0 -fno-lto {includes} {source_file} -o {object_file}"},
        {"build.project_name", "Blink.ino"},
        {"runtime.platform.path", "\"" + root.string() + "/avr\""},
        {"build.core", "arduino"},
        {"build.variant.path", " " + root.string() + "/avr/variants/standard "}};
    InitialCcdbRequest request{build,
                               root,
                               {},
                               "void setup() {}\nvoid loop() {}\n",
                               fqbn::BoardTarget::decode("arduino:avr:uno").value(),
                               root / "Blink/Blink.ino",
                               CompileProfileKind::quick_fast};
};

// Runs the synthesis three times on one build folder, so the later runs also show that an existing
// database is replaced.
TEST(SynthesizeInitialCcdb, WritesOneProvenRowTheUnitAndMissingHookFiles) {
    SynthesisFixture fixture;
    write_tree_file(fixture.root / "Lib/src/l.h", "");
    fixture.request.library_dirs = {fixture.root / "Lib"};
    // One hook file exists with content and must keep it; file_opts is absent and must appear
    // empty.
    write_tree_file(fixture.build / "build_opt.h", "-DKEEP");
    // The old unit declares a prototype that the sketch lacks. It must be gone afterwards, which
    // the comparison of the whole unit below proves.
    write_tree_file(fixture.build / "sketch/Blink.ino.cpp", "#line 1 \"x\"\n#line 5 \"x\"\nvoid stale();\n");
    const auto done = synthesize_initial_ccdb(fixture.request, fixture.properties);
    ASSERT_TRUE(done) << done.error().message;
    const std::string b = fixture.build.string();
    const std::string r = fixture.root.string();
    const std::vector<CompileCommandEntry> expected{
        {r,
         {"/t/avr-g++", "-c", "-O1", "-g0", "-fno-lto", "-I" + r + "/Lib/src",
          "-I" + r + "/avr/cores/arduino", "-I" + r + "/avr/variants/standard", b + "/sketch/Blink.ino.cpp",
          "-o", b + "/sketch/Blink.ino.cpp.o"},
         "",
         b + "/sketch/Blink.ino.cpp",
         b + "/sketch/Blink.ino.cpp.o"}};
    EXPECT_EQ(read_compile_commands(read_file(fixture.build / "compile_commands.json")), expected);
    EXPECT_EQ(read_file(fixture.build / "build_opt.h"), "-DKEEP");
    EXPECT_EQ(read_file(fixture.build / "file_opts"), "");
    // The unit starts with the directive naming the root sketch, then the Arduino header, then the
    // prototypes of both functions, and only then the sketch text.
    EXPECT_EQ(read_file(fixture.build / "sketch/Blink.ino.cpp"),
              "#line 1 \"" + r +
                  "/Blink/Blink.ino\"\n#include <Arduino.h>\nvoid setup();\nvoid loop();\n"
                  "void setup() {}\nvoid loop() {}\n");

    // A library folder's name is one argument, quotes and all.
    const fs::path hostile = fixture.root / "Lib\" -wrapper /bin/sh,-c,touch \"x";
    write_tree_file(hostile / "src/l.h", "");
    fixture.request.library_dirs = {hostile};
    ASSERT_TRUE(synthesize_initial_ccdb(fixture.request, fixture.properties));
    // The recipe has five words before {includes}, at indexes 0 to 4, so index 5 is the first
    // include option. The whole folder name has to be found there as one argument.
    EXPECT_EQ(
        read_compile_commands(read_file(fixture.build / "compile_commands.json"))->front().arguments.at(5),
        "-I" + hostile.string() + "/src");
    fixture.request.library_dirs = {fixture.root / "Lib"};

    // Without its ending the project name must still lead to the same unit. The explicit core path
    // now outranks the platform and core pair, and with the variant erased just two include
    // options remain.
    fixture.properties["build.project_name"] = "Blink";
    fixture.properties["build.core.path"] = "/cores/own";
    fixture.properties.erase("build.variant.path");
    ASSERT_TRUE(synthesize_initial_ccdb(fixture.request, fixture.properties));
    const auto rows = read_compile_commands(read_file(fixture.build / "compile_commands.json"));
    EXPECT_EQ(rows->front().arguments,
              (Tokens{"/t/avr-g++", "-c", "-O1", "-g0", "-fno-lto", "-I" + r + "/Lib/src", "-I/cores/own",
                      b + "/sketch/Blink.ino.cpp", "-o", b + "/sketch/Blink.ino.cpp.o"}));
}

// Each refusal is matched by its exact message, and the loop also checks that the build folder was
// not created.
TEST(SynthesizeInitialCcdb, RefusesUnusableRecipesAndContractBreaks) {
    struct Case {
        std::string recipe;
        CompileProfileKind profile;
        std::string message;
    };
    // The three cases stop at different stages: a line break inside the recipe fails the
    // splitting, -Os fails the quick_fast contract after a successful split, and a blank recipe
    // fails the very first lookup.
    for (const Case& each : std::vector<Case>{
             {"g++ -c -O1 -g0 -fno-lto\n{source_file} -o {object_file}", CompileProfileKind::release,
              "expanded compiler recipe is not safely tokenizable"},
             {"g++ -c -Os -g0 -fno-lto {source_file} -o {object_file}", CompileProfileKind::quick_fast,
              "synthesized CCDB contract mismatch: 1/1 C/C++ command(s) violate -O1/-g0/-fno-lto; "
              "optimization=[-Os], debug=[-g0], lto=[-fno-lto], response_errors=0"},
             {" ", CompileProfileKind::release, "missing recipe.cpp.o.pattern"}}) {
        SCOPED_TRACE(each.recipe);
        SynthesisFixture fixture;
        fixture.properties["recipe.cpp.o.pattern"] = each.recipe;
        fixture.request.profile = each.profile;
        const auto done = synthesize_initial_ccdb(fixture.request, fixture.properties);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, each.message);
        EXPECT_FALSE(fs::exists(fixture.build)) << "nothing is written for a refused request";
    }
    // The -Os refused above is accepted under portable_fast, even without -g0 and -fno-lto, so the
    // verdict depends on the profile.
    SynthesisFixture fixture;
    fixture.properties["recipe.cpp.o.pattern"] = "g++ -c -Os {source_file} -o {object_file}";
    fixture.request.profile = CompileProfileKind::portable_fast;
    EXPECT_TRUE(synthesize_initial_ccdb(fixture.request, fixture.properties));
    // The recipe is still present, so the lookup of the project name is the next check that can
    // fail.
    fixture.properties.erase("build.project_name");
    EXPECT_EQ(synthesize_initial_ccdb(fixture.request, fixture.properties).error().message,
              "missing build.project_name in synthesize_initial_ccdb");
}

}  // namespace
}  // namespace zarn::engine::fast_relink
