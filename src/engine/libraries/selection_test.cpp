/*
 * Checks how library folders are chosen for a sketch's headers: which includes count, how
 * competing folders rank, what a resolved selection holds, and when a user library yields to a
 * core one. The fixture tests write small library trees into a temporary folder, and `candidate`
 * reads them back, so metadata and header lists come from disk instead of being filled in by hand.
 * Scores and ranking are tested on their own; the resolve tests then cover what is built on them,
 * namely the report, repeated calls, package libraries and shim folders.
 */
#include "engine/libraries/selection.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::make_files;
using testing::TempDir;
using Texts = std::vector<std::string>;
using Paths = std::vector<stdfs::path>;

struct SelectionTest : ::testing::Test {
    TempDir dir;
    // Members are initialised in declaration order, so `dir` has to stay above `test`, which is
    // built from its path, and `test` above the reference taken into it. Destruction runs the
    // other way round, so the temporary folder outlives the context.
    test_trees::TestContext test{dir.path()};
    LibraryContext& context = test.context;

    // The files must be on disk before the metadata and the header list are read. A slash in
    // `name` nests folders, so "v1/Lib" and "v2/Lib" can compete under the same folder name.
    LibraryCandidate candidate(const std::string& name,
                               std::vector<std::pair<std::string, std::string>> files,
                               std::uint8_t priority = 0) {
        const stdfs::path folder = dir / name;
        make_files(folder, files);
        LibraryMetadata metadata = read_library_metadata(folder);
        return {folder, context.library_header_files_cached(folder), metadata, priority};
    }
};

TEST(SketchHeaders, ScopeSourcesAddIncludesAndHideTheirOwnNames) {
    const SourceFiles sources = {{"config.h", "#include <Servo.h>\n"},
                                 {"helper.cpp", "#include \"config.h\"\n"}};
    // A source hides an include only under its full name: "config.h" is dropped because it is a
    // key of `sources`, while "src/config.h" is not a key and stays. Servo.h comes from the text
    // of config.h, which the sketch itself does not mention.
    EXPECT_EQ(collect_sketch_include_headers(
                  "#include \"config.h\"\n#include \"src/config.h\"\n#include <Wire.h>\n", &sources),
              (std::set<std::string>{"Servo.h", "Wire.h", "src/config.h"}));
    EXPECT_EQ(collect_sketch_include_headers("#include \"config.h\"\n", nullptr),
              std::set<std::string>{"config.h"});
}

TEST_F(SelectionTest, RankingOrder) {
    struct Case {
        std::string what;
        std::vector<LibraryCandidate> candidates;
        std::string header;
        std::size_t expected;
    };
    // The expected winner sits at index 1 in each case, so a ranking that ignored the tested rule
    // and fell back to the earliest would fail. The version case needs a comparison by number,
    // since "1.10.0" sorts before "1.2.0" as text. In the depth case the second and third folders
    // are equally short, and the earlier of them wins.
    const std::vector<Case> cases = {
        {"architecture support",
         {candidate("esp/Servo", {{"Servo.h", ""}, {"library.properties", "architectures=esp32\n"}}),
          candidate("avr/Servo", {{"Servo.h", ""}, {"library.properties", "architectures=avr\n"}})},
         "Servo.h",
         1},
        {"priority beats architecture",
         {candidate("p1/Servo", {{"Servo.h", ""}, {"library.properties", "architectures=avr\n"}}, 1),
          candidate("p2/Servo", {{"Servo.h", ""}, {"library.properties", "architectures=esp32\n"}}, 2)},
         "Servo.h",
         1},
        {"newer version",
         {candidate("v1/Lib", {{"Lib.h", ""}, {"library.properties", "version=1.2.0\n"}}),
          candidate("v2/Lib", {{"Lib.h", ""}, {"library.properties", "version=1.10.0\n"}})},
         "Lib.h",
         1},
        {"fewer components, then the first",
         {candidate("deep/er/Same", {{"Same.h", ""}}), candidate("top/Same", {{"Same.h", ""}}),
          candidate("top2/Same", {{"Same.h", ""}})},
         "Same.h",
         1},
        {"name affinity",
         {candidate("Other", {{"Display.h", ""}}), candidate("DisplayLib", {{"Display.h", ""}})},
         "Display.h",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::size_t> positions(c.candidates.size());
        std::iota(positions.begin(), positions.end(), 0);
        EXPECT_EQ(pick_best_library_candidate(positions, c.candidates, c.header, "avr"), c.expected);
    }
}

TEST_F(SelectionTest, ScoresForIncludesNamesAndHeaders) {
    const LibraryCandidate src =
        candidate("WithSrc",
                  {{"src/Foo.h", ""}, {"src/sub/Bar.h", ""}, {"library.properties", "includes=sub/Bar.h\n"}});
    // A declared include must match in full and in case: "sub/Bar.h" scores, while "sub/bar.h" and
    // the bare "Bar.h" get 0.
    EXPECT_EQ(include_match_score(src, "sub/Bar.h"), 3);
    EXPECT_EQ(include_match_score(src, "sub/bar.h"), 0);
    EXPECT_EQ(include_match_score(src, "Bar.h"), 0);
    EXPECT_EQ(provided_header_score(src, "Foo.h"), 2);
    EXPECT_EQ(provided_header_score(src, "sub/Bar.h"), 3);
    // Bar.h lies in src/sub, so it is provided as "sub/Bar.h" but not under its bare name. A
    // header directly in "utility" of a flat library does count under its bare name, as the next
    // candidate shows.
    EXPECT_EQ(provided_header_score(src, "Bar.h"), 0);
    EXPECT_EQ(provided_header_score(src, "foo.h"), 0);
    const LibraryCandidate flat = candidate("Flat", {{"utility/Foo.h", ""}});
    EXPECT_EQ(provided_header_score(flat, "Foo.h"), 2);
    EXPECT_EQ(provided_header_score(flat, "FOO.H"), 0);
    const LibraryCandidate named = candidate("Adafruit_SSD1306", {{"x.h", ""}});
    EXPECT_EQ(name_affinity_score(named, "Adafruit_SSD1306.h"), 3);
    EXPECT_EQ(name_affinity_score(named, "SSD1306.h"), 2);
    EXPECT_EQ(name_affinity_score(named, "Other_1306.h"), 0);
    EXPECT_EQ(name_affinity_score(named, "adafruit9gfx.h"), 1);
}

TEST_F(SelectionTest, ResolvesReportsAndCaches) {
    const std::vector<LibraryCandidate> candidates = {
        candidate("A/Sub", {{"src/sub/Foo.h", ""}, {"src/A.h", ""}, {"library.properties", "name=A\n"}}),
        candidate("B", {{"Foo.h", ""}, {"B.h", ""}}),
    };
    const Texts headers = {"sub/Foo.h", "A.h", "Missing.h", "B.h"};
    const LibrarySelection selection = resolve_zarn_library_candidates(context, headers, candidates, "avr");
    const stdfs::path a = stdfs::canonical(dir / "A/Sub");
    const stdfs::path b = stdfs::canonical(dir / "B");
    EXPECT_EQ(selection.libraries, (Paths{a, b}));
    EXPECT_EQ(selection.unresolved, Texts{"Missing.h"});
    // Four headers less Missing.h leave three lines. They show the folder as the candidate gave
    // it, whereas `libraries` holds canonical paths.
    ASSERT_EQ(selection.report.size(), 3u);
    EXPECT_EQ(selection.report[1], "A.h -> " + (dir / "A/Sub").string());
    // The repeated call must give an equal selection in all three fields, the report included, so
    // an answer from the cache cannot drop the text.
    EXPECT_EQ(resolve_zarn_library_candidates(context, headers, candidates, "avr"), selection);
}

TEST_F(SelectionTest, BlockPackageBringsItsOtherLibraries) {
    make_files(dir / "pkg",
               {{"library.json", "{}"}, {"zarn-blocks.json", "{}"}, {"libraries/Extra/Extra.h", ""}});
    const std::vector<LibraryCandidate> candidates = {candidate("pkg/libraries/Main", {{"Main.h", ""}})};
    const LibrarySelection selection =
        resolve_zarn_library_candidates(context, {"Main.h"}, candidates, "avr");
    // Extra comes along although no header asks for it, because its package holds a
    // zarn-blocks.json. The report still has the line for Main.h alone.
    EXPECT_EQ(selection.libraries, (Paths{stdfs::canonical(dir / "pkg/libraries/Extra"),
                                          stdfs::canonical(dir / "pkg/libraries/Main")}));
    EXPECT_EQ(selection.report, Texts{"Main.h -> " + (dir / "pkg/libraries/Main").string()});

    // The package's own sources below "src" are built from a shim, and its libraries still come along.
    make_files(dir / "src_pkg", {{"library.json", "{}"},
                                 {"zarn-blocks.json", "{}"},
                                 {"src/Pkg.h", ""},
                                 {"libraries/Extra/Extra.h", ""}});
    const LibrarySelection own = resolve_zarn_library_candidates(
        context, {"Pkg.h"}, {candidate("src_pkg", {{"src/Pkg.h", ""}})}, "avr");
    ASSERT_EQ(own.libraries.size(), 2u);
    // Only the start of the name is fixed; the rest is a key hashed from the source path and the
    // file versions, which differ from run to run.
    EXPECT_TRUE(own.libraries[0].filename().native().starts_with("src_pkg_json_")) << own.libraries[0];
    EXPECT_EQ(own.libraries[1], stdfs::canonical(dir / "src_pkg/libraries/Extra"));
}

TEST_F(SelectionTest, CorePlatformLibrariesShadowSameNamedUserLibraries) {
    make_files(dir / "core/SPI/src", {{"SPI.h", ""}});
    make_files(dir / "user/SPI", {{"SPI.h", ""}, {"SPI_extra.h", ""}});
    make_files(dir / "user/Other", {{"SPI.h", ""}});
    const Paths users = {dir / "user/SPI", dir / "user/Other"};
    const auto [kept, skipped] = index_libraries_by_header(context, users, {dir / "core/SPI"}, {"SPI.h"});
    // user/Other provides SPI.h too but is kept, since its name differs from the core library's.
    // Asking for SPI_extra.h, which the core folder lacks, keeps both user libraries.
    EXPECT_EQ(kept, Paths{dir / "user/Other"});
    EXPECT_EQ(skipped, Texts{(dir / "user/SPI").string()});
    EXPECT_EQ(index_libraries_by_header(context, users, {dir / "core/SPI"}, {"SPI_extra.h"}).first, users);
    EXPECT_EQ(library_identity_keys(dir / "user/SPI"), std::set<std::string>{"spi"});
}

}  // namespace
}  // namespace zarn::engine::libraries
