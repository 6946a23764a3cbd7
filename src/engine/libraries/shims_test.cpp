/*
 * The tests build small library trees in a temporary folder, ask for the folder to compile in
 * their place, and check which path comes back, what it holds and which decision lines were
 * written. Calls go through one fixture that owns the folder, the settings and the recorded lines,
 * so a second call in a test meets the shims the first one left. Several tests rely on that order:
 * they make a shim, ask again to see it reused, then change a source file and expect another name.
 * Layouts that need no copy must return a folder of the library itself.
 */
#include "engine/libraries/shims.hpp"

#include <gtest/gtest.h>

#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::make_files;
using testing::TempDir;

// The member order matters: `settings` is initialised from `dir`, and its sink appends to `lines`
// through `this`, so both are declared ahead of it. Each test gets its own fixture object, hence
// an empty shim root and no lines from another test.
struct ShimTest : ::testing::Test {
    TempDir dir;
    std::vector<std::string> lines;
    ShimSettings settings{dir / "shims", [this](std::string_view line) { lines.emplace_back(line); }};

    // Without a header the layout alone decides; passing one also allows the nested header shim.
    stdfs::path shim(const stdfs::path& library, std::optional<std::string> header = std::nullopt) {
        return prepare_library_shim(settings, library, header);
    }
};

TEST_F(ShimTest, RootDecisionWithoutShims) {
    make_files(dir / "Props", {{"library.properties", ""}, {"src/P.h", ""}});
    make_files(dir / "TopHeader", {{"T.h", ""}, {"src/x.cpp", ""}});
    make_files(dir / "SrcOnly", {{"src/a/b/S.hpp", ""}});
    make_files(dir / "NoHeader", {{"src/x.cpp", ""}});
    make_files(dir / "JsonTop", {{"library.json", "{}"}, {"J.h", ""}, {"src/j.cpp", ""}});
    make_files(dir / "PropsJson", {{"library.json", "{}"}, {"library.properties", ""}, {"SRC/J.h", ""}});
    EXPECT_EQ(shim(dir / "Props"), dir / "Props");
    EXPECT_EQ(shim(dir / "TopHeader"), dir / "TopHeader");
    EXPECT_EQ(shim(dir / "SrcOnly"), dir / "SrcOnly/src");
    EXPECT_EQ(shim(dir / "NoHeader"), dir / "NoHeader");
    EXPECT_EQ(shim(dir / "JsonTop"), dir / "JsonTop");
    // Given its source folder, the library answers with the parent, where library.properties lies.
    // The folder is spelled "SRC" here, so the name is recognised in another letter case.
    EXPECT_EQ(shim(dir / "PropsJson/SRC"), dir / "PropsJson");
    EXPECT_TRUE(lines.empty());
}

// Described only by library.json, a package's "src" is not compiled as it is: its copy goes below a
// folder with a library.properties, also when the package is given as its own src folder.
TEST_F(ShimTest, LibraryJsonPackageIsCopiedBesideALibraryProperties) {
    // The name in library.json holds a "=", which would also separate key and value in
    // library.properties; the description therefore carries "Json-Pkg". README.md lies outside
    // "src" and must not reach the copy.
    make_files(dir / "Json Pkg",
               {{"library.json", R"({"name": "Json=Pkg", "version": "2.1.0", "architectures": ["avr"]})"},
                {"src/J.h", ""},
                {"src/deep/j.cpp", ""},
                {"README.md", ""}});
    const stdfs::path first = shim(dir / "Json Pkg");
    EXPECT_TRUE(first.filename().native().starts_with("Json_Pkg_json_")) << first;
    const std::string properties = testing::read_file(first / "library.properties");
    EXPECT_TRUE(properties.starts_with("name=Json-Pkg\nversion=2.1.0\n")) << properties;
    EXPECT_TRUE(properties.ends_with("\narchitectures=avr\n")) << properties;
    EXPECT_TRUE(stdfs::is_regular_file(first / "src/deep/j.cpp"));
    EXPECT_FALSE(stdfs::exists(first / "README.md"));
    // Asserted rather than expected, because the next check indexes the vector and must not run on
    // an empty one.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[LibShim] Shimmed library.json package \"" + (dir / "Json Pkg").string() +
                            "\" -> \"" + first.string() + "\"");
    // Naming the package by its "src" folder leads to the same key, so the first shim is found
    // again and only the reuse line is added.
    EXPECT_EQ(shim(dir / "Json Pkg/src"), first);
    EXPECT_EQ(lines.back(), "[LibShim] Reusing library.json shim: \"" + first.string() + "\"");
    // One more header is enough to change the key, and the new shim must hold it.
    test_trees::put(dir / "Json Pkg/src/New.h", "");
    const stdfs::path second = shim(dir / "Json Pkg");
    EXPECT_NE(second, first);
    EXPECT_TRUE(stdfs::exists(second / "src/New.h"));
    // A shim that cannot be made leaves the package as it was.
    make_files(dir / "Blocked", {{"library.json", "{}"}, {"src/B.h", ""}});
    // An ordinary file stands where the parent of the shim root should be, so no folder can be
    // created below it and the build fails. The call then returns the package itself and reports
    // the failure in a line.
    test_trees::put(dir / "file", "");
    ShimSettings blocked{dir / "file" / "shims", [this](std::string_view line) { lines.emplace_back(line); }};
    EXPECT_EQ(prepare_library_shim(blocked, dir / "Blocked", std::nullopt), dir / "Blocked");
    EXPECT_TRUE(lines.back().starts_with("[LibShim] Failed to build library.json shim ")) << lines.back();
}

// For a library whose files lie in a "lib" folder, the result is the "src" folder inside the shim,
// not the shim itself. The shim's name joins the parent's name and "lib": "Foo Bar/lib" gives
// "Foo_Bar_lib_" followed by the key.
TEST_F(ShimTest, LibFolderShimCopiesIntoSrcAndIsReused) {
    make_files(dir / "Foo Bar/lib", {{"Foo.h", ""}, {"Foo.cpp", ""}, {"inner/x.c", ""}});
    const stdfs::path first = shim(dir / "Foo Bar/lib");
    ASSERT_EQ(first.filename(), "src");
    EXPECT_TRUE(first.parent_path().filename().native().starts_with("Foo_Bar_lib_"));
    EXPECT_TRUE(stdfs::exists(first / "Foo.h"));
    EXPECT_TRUE(stdfs::exists(first / "inner/x.c"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[LibShim] Shimmed \"" + (dir / "Foo Bar/lib").string() + "\" -> \""));
    EXPECT_EQ(shim(dir / "Foo Bar/lib"), first);
    EXPECT_TRUE(lines.back().starts_with("[LibShim] Reusing cached shim: \""));
    // A changed library gets a fresh shim instead of the old copy.
    test_trees::put(dir / "Foo Bar/lib/New.h", "");
    const stdfs::path second = shim(dir / "Foo Bar/lib");
    EXPECT_NE(second, first);
    EXPECT_TRUE(stdfs::exists(second / "New.h"));
}

// A top-level source that includes a quoted header through a subfolder marks the library as one to
// be compiled recursively. The include is written with a backslash, so both separators have to
// count. The whole tree moves below "src", except examples, dot folders, documentation (here
// "Docs", with a capital) and archives; "extras" stays in.
TEST_F(ShimTest, LegacyRecursiveLibrary) {
    make_files(dir / "Legacy", {{"Legacy.cpp", "#include \"utility\\twi.h\"\n"},
                                {"Legacy.h", ""},
                                {"utility/twi.h", ""},
                                {"utility/twi.c", ""},
                                {"extras/e.h", ""},
                                {"examples/Ex/Ex.ino", ""},
                                {".git/config", ""},
                                {"Docs/d.txt", ""},
                                {"old.zip", ""}});
    const stdfs::path result = shim(dir / "Legacy");
    const stdfs::path shim_folder = result;
    // Unlike the "lib" case, the shim folder itself is returned, as its library.properties lies
    // beside "src".
    EXPECT_TRUE(shim_folder.filename().native().starts_with("Legacy_recursive_")) << shim_folder;
    EXPECT_EQ(testing::read_file(shim_folder / "library.properties"),
              "name=zarn-recursive-shim-Legacy\nversion=1.0.0\nauthor=ZARN\narchitectures=*\n");
    for (const char* kept : {"src/Legacy.cpp", "src/utility/twi.c", "src/extras/e.h"}) {
        EXPECT_TRUE(stdfs::exists(shim_folder / kept)) << kept;
    }
    for (const char* left : {"src/examples", "src/.git", "src/Docs", "src/old.zip"}) {
        EXPECT_FALSE(stdfs::exists(shim_folder / left)) << left;
    }
    // Includes without a folder, or naming "..", detect nothing.
    make_files(dir / "Plain",
               {{"Plain.cpp", "#include <Wire.h>\n#include \"../up/x.h\"\n"}, {"Plain.h", ""}});
    EXPECT_EQ(shim(dir / "Plain"), dir / "Plain");
}

// Only sources of 1 to 2,000,000 bytes are scanned for includes: the upper bound still counts, one
// byte more does not, and an empty file has nothing to find.
TEST_F(ShimTest, ScannedSourceSizeBounds) {
    const std::string include = "#include \"sub/a.h\"\n";
    for (const auto& [size, detected] :
         std::vector<std::pair<std::size_t, bool>>{{0, false}, {2'000'000, true}, {2'000'001, false}}) {
        SCOPED_TRACE(size);
        const stdfs::path lib = dir / ("L" + std::to_string(size));
        // The include line is 19 bytes long, so 1,999,981 blanks fill it up to 2,000,000. Size 0
        // is handled apart because the unsigned subtraction 0 - 19 would wrap to a huge length.
        std::string content = size == 0 ? "" : include + std::string(size - include.size(), ' ');
        // The folder holds sub/a.c but no sub/a.h: naming the folder in the include is enough, the
        // header need not exist.
        make_files(lib, {{"L.cpp", content}, {"L.h", ""}, {"sub/a.c", ""}});
        EXPECT_EQ(shim(lib) != lib, detected);
    }
}

// When the wanted header lies in folders below "src", its folder is copied so that the header and
// the sources beside it stand directly in the shim's "src". src/a/b/Want.h thus becomes
// src/Want.h.
TEST_F(ShimTest, NestedHeaderShim) {
    make_files(dir / "Nest", {{"src/Top.h", ""}, {"src/a/b/Want.h", ""}, {"src/a/b/Want.cpp", ""}});
    // Named in another letter case, the header is not the library's: nothing is shimmed for it.
    EXPECT_EQ(shim(dir / "Nest", "want.h"), dir / "Nest/src");
    const stdfs::path result = shim(dir / "Nest", "Want.h");
    EXPECT_EQ(result.filename(), "src");
    EXPECT_TRUE(result.parent_path().filename().native().starts_with("Nest_shim_"));
    EXPECT_TRUE(stdfs::exists(result / "Want.h"));
    EXPECT_TRUE(stdfs::exists(result / "Want.cpp"));
    EXPECT_TRUE(lines.back().starts_with("[LibShim] Shimmed Nested "));
    // Two folders below "src" are still searched, three are not, so this library falls back to its
    // plain "src".
    make_files(dir / "TooDeep", {{"src/a/b/c/Deep.h", ""}});
    EXPECT_EQ(shim(dir / "TooDeep", "Deep.h"), dir / "TooDeep/src");
}

// Architecture names match as whole words in either letter case: "AVR" applies, "avrx" does not.
// Two files are left out, esp.c and ADAFRUIT_NEOPIXEL_RP2.CPP, while esp8266.h stays because
// headers are not pruned.
TEST_F(ShimTest, NeoPixelArchitecturePrune) {
    make_files(dir / "NeoPixel", {{"Adafruit_NeoPixel.h", ""},
                                  {"Adafruit_NeoPixel.cpp", ""},
                                  {"esp.c", ""},
                                  {"ADAFRUIT_NEOPIXEL_RP2.CPP", ""},
                                  {"esp8266.h", ""}});
    EXPECT_EQ(apply_neopixel_arch_prune_shim(settings, dir / "NeoPixel", "esp32"), std::nullopt);
    EXPECT_EQ(apply_neopixel_arch_prune_shim(settings, dir / "NeoPixel", "avrx"), std::nullopt);
    const auto pruned = apply_neopixel_arch_prune_shim(settings, dir / "NeoPixel", "AVR");
    ASSERT_TRUE(pruned.has_value());
    EXPECT_EQ(pruned->second, 2u);
    EXPECT_TRUE(stdfs::exists(pruned->first / "esp8266.h"));
    EXPECT_FALSE(stdfs::exists(pruned->first / "esp.c"));
    // A reused shim reports 0 files left out, since this call copied nothing; the count cannot
    // tell whether the shim is a pruned one.
    EXPECT_EQ(apply_neopixel_arch_prune_shim(settings, dir / "NeoPixel", "avr"),
              std::pair(pruned->first, std::uint64_t{0}));
    // With no source for another processor the copy would equal the library, so no shim is made.
    make_files(dir / "Clean", {{"src/Adafruit_NeoPixel.h", ""}, {"src/x.cpp", ""}});
    EXPECT_EQ(apply_neopixel_arch_prune_shim(settings, dir / "Clean", "avr"), std::nullopt);
}

// A shim is named after every entry it copies: an edit anywhere in them names a new shim holding the
// edit, while an edit in what a shim leaves out keeps the shim.
TEST_F(ShimTest, AnEditToAnyFileAShimTakesNamesANewShim) {
    // One table row: a library is built from `files`, `make` is run before and after `edited` is
    // changed, and the two paths are compared.
    struct Row {
        std::string library;
        std::vector<std::pair<std::string, std::string>> files;
        std::function<stdfs::path(const stdfs::path&)> make;
        std::string edited;  // relative to the library
        // False for a file the shim leaves out: its edit must yield the same path again.
        bool new_shim = true;
        std::string copied;  // the edited file in the new shim, none when it is no copy
    };
    const auto by_layout = [this](const stdfs::path& library) { return shim(library); };
    const auto nested = [this](const stdfs::path& library) { return shim(library, "Want.h"); };
    // `value()` throws when no shim applies, so a row that fails to prune ends the test instead of
    // comparing empty results.
    const auto pruned = [this](const stdfs::path& library) {
        return apply_neopixel_arch_prune_shim(settings, library, "avr").value().first;
    };
    // Flat.cpp includes through "drivers/", which is what triggers the recursive shim. Three rows
    // share this tree but build it under separate names, so the edit of one row cannot reach
    // another.
    const std::vector<std::pair<std::string, std::string>> flat{{"Flat.h", ""},
                                                                {"Flat.cpp", "#include \"drivers/helper.h\"\n"},
                                                                {"drivers/helper.h", ""},
                                                                {"drivers/helper.c", "int helper;\n"},
                                                                {"drivers/bus/spi.c", "int spi;\n"},
                                                                {"examples/Ex/Ex.ino", ""}};
    const std::vector<Row> rows{
        {"Flat1", flat, by_layout, "drivers/helper.c", true, "src/drivers/helper.c"},
        {"Flat2", flat, by_layout, "drivers/bus/spi.c", true, "src/drivers/bus/spi.c"},
        {"Flat3", flat, by_layout, "examples/Ex/Ex.ino", false, ""},
        {"Gauge/lib", {{"Gauge.h", ""}, {"inner/x.c", "int x;\n"}}, by_layout, "inner/x.c", true,
         "src/inner/x.c"},
        {"Nest", {{"src/Top.h", ""}, {"src/a/b/Want.h", ""}, {"src/a/b/Want.cpp", "int w;\n"}}, nested,
         "src/a/b/Want.cpp", true, "src/Want.cpp"},
        {"NeoPixel", {{"Adafruit_NeoPixel.h", ""}, {"esp.c", ""}, {"extra/colors.h", "int c;\n"}}, pruned,
         "extra/colors.h", true, "extra/colors.h"},
        {"NeoPixel2", {{"Adafruit_NeoPixel.h", ""}, {"esp.c", "int e;\n"}}, pruned, "esp.c", false, ""},
        {"Json", {{"library.json", R"({"version": "1.0.0"})"}, {"src/J.h", ""}}, by_layout, "library.json", true,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.library + " " + row.edited);
        const stdfs::path library = dir / row.library;
        make_files(library, row.files);
        const stdfs::path first = row.make(library);
        // Checks that a shim was made at all. If the library itself came back, the rows expecting
        // no new shim would pass without proving anything.
        ASSERT_TRUE(first.native().starts_with((dir / "shims").native())) << first;
        // The edit is appended, so the file also grows: a change is visible in its size even if
        // both writes share a time stamp.
        const std::string edit = testing::read_file(library / row.edited) + "// edited\n";
        testing::write_file(library / row.edited, edit);
        const stdfs::path second = row.make(library);
        EXPECT_EQ(second != first, row.new_shim) << second;
        // Some shims are returned as their "src" folder and others as the shim folder; stepping up
        // from "src" lets `copied` be relative to the shim folder in all rows.
        const stdfs::path shim_folder = second.filename() == "src" ? second.parent_path() : second;
        if (!row.copied.empty()) {
            EXPECT_EQ(testing::read_file(shim_folder / row.copied), edit);
        }
    }
}

TEST_F(ShimTest, CopiesNeverFollowLinks) {
    make_files(dir / "outside", {{"secret.h", ""}});
    make_files(dir / "Lib", {{"Lib.h", ""}});
    stdfs::create_directory_symlink(dir / "outside", dir / "Lib/linked");
    stdfs::create_symlink(dir / "outside/secret.h", dir / "Lib/secret.h");
    // An error code converts to true on failure, so false here means that the copy succeeded:
    // links are skipped, not reported as errors.
    ASSERT_FALSE(copy_directory_recursive(dir / "Lib", dir / "copy"));
    EXPECT_TRUE(stdfs::exists(dir / "copy/Lib.h"));
    // `symlink_status` looks at the entry itself. A plain `exists` on the path would follow a link
    // and miss one that was copied but leads nowhere.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "copy/linked")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "copy/secret.h")));
}

}  // namespace
}  // namespace zarn::engine::libraries
