/*
 * Checks library trees and the depfile rules that build on them against real files in temporary
 * folders. Most tests lay out a small library, take a first result, then change one thing on disk
 * or in the input and look at the refusal code or its exact text. The exact texts matter where
 * several faults are present at once, since they show which one was found first. The table tests
 * keep each row independent, so a row can be added without regard to the others.
 */
#include "engine/native_relink/avr/library_trees.hpp"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "engine/native_relink/avr/depfiles.hpp"
#include "engine/native_relink/avr/library_depfile_graph.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

// The common library: a manifest, one header and one source below src, and a second source below
// examples. That second one has a source extension but lies outside src, so tests can tell whether
// the layout is respected.
void write_library(const fs::path& root) {
    testing::write_tree_file(root / "library.properties", "name=My Lib\ndepends=Foo Bar (>=1.0), SPI\n");
    testing::write_tree_file(root / "src/MyLib.h", "#pragma once\n");
    testing::write_tree_file(root / "src/MyLib.cpp", "int x;\n");
    testing::write_tree_file(root / "examples/demo/demo.cpp", "int y;\n");
}

TEST(LibraryTrees, TheDigestFollowsContentAndNamesNotPlace) {
    testing::TempDir temp;
    write_library(temp / "a/MyLib");
    const auto digest = hash_library_tree(temp / "a/MyLib");
    ASSERT_TRUE(digest.has_value()) << digest.error().detail;

    // The new parent has to exist, because a rename does not create it. The folder's own name
    // changes too, from MyLib to Moved, and neither may affect the digest.
    fs::create_directories(temp / "b");
    fs::rename(temp / "a/MyLib", temp / "b/Moved");
    EXPECT_EQ(hash_library_tree(temp / "b/Moved"), digest);

    // The file is empty, so only its name and its zero size can change the digest.
    testing::write_tree_file(temp / "b/Moved/src/extra.h", "");
    EXPECT_NE(hash_library_tree(temp / "b/Moved"), digest);
    // Takes the tree back to its first state, so that the next difference comes from the rename
    // alone.
    fs::remove(temp / "b/Moved/src/extra.h");
    // Names keep their case on Linux: MyLib.h and mylib.h are two files.
    fs::rename(temp / "b/Moved/src/MyLib.h", temp / "b/Moved/src/mylib.h");
    EXPECT_NE(hash_library_tree(temp / "b/Moved"), digest);
}

TEST(LibraryTrees, ALinkAnywhereInTheTreeIsRefused) {
    testing::TempDir temp;
    write_library(temp / "MyLib");
    // The link points to an ordinary header of the same library, which shows that the target does
    // not matter.
    fs::create_symlink(temp / "MyLib/src/MyLib.h", temp / "MyLib/src/Alias.h");
    const auto tree = walk_library_tree(temp / "MyLib");
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().code, Code::UnsafeFilesystemEntry);
}

TEST(LibraryTrees, IncludePathsSourcesAndDeclaredDependencies) {
    testing::TempDir temp;
    write_library(temp / "MyLib");
    const auto tree = walk_library_tree(temp / "MyLib");
    ASSERT_TRUE(tree.has_value());
    const std::set<std::string> paths = library_include_paths(*tree);
    EXPECT_TRUE(paths.contains("mylib.h"));
    EXPECT_TRUE(paths.contains("src/mylib.h"));
    const auto sources = collect_library_sources(temp / "MyLib");
    ASSERT_TRUE(sources.has_value());
    EXPECT_EQ(sources->size(), 1U);  // examples are no translation units
    // The text starts with a byte order mark and writes the key NAME in capitals. Of the three
    // items, the empty one is dropped, versions in brackets are cut off, and spaces, hyphens and
    // underscores vanish: "Foo Bar (>=1.0)" becomes foobar and "My-Lib_2 (x)" becomes mylib2.
    EXPECT_EQ(
        declared_library_dependencies("\xEF\xBB\xBFNAME = x\ndepends=Foo Bar (>=1.0), , My-Lib_2 (x)\n"),
        (std::vector<std::string>{"foobar", "mylib2"}));
}

// The rows switch between folders on purpose. MyLib/src and core are each asked twice with another
// folder in between, so the second answer comes from the map, once with a root and once with none.
// Plain has no manifest and is found only through its parent libraries.
TEST(LibraryTrees, EachFileIsAnsweredByTheLibraryOfItsOwnFolder) {
    testing::TempDir temp;
    write_library(temp / "libraries/MyLib");
    testing::write_tree_file(temp / "libraries/Plain/Plain.h", "");
    testing::write_tree_file(temp / "core/Arduino.h", "");
    testing::write_tree_file(temp / "core/wiring.h", "");
    const struct {
        fs::path file;
        std::optional<fs::path> root;
    } cases[] = {
        {temp / "libraries/MyLib/src/MyLib.h", temp / "libraries/MyLib"},
        {temp / "core/Arduino.h", std::nullopt},
        {temp / "libraries/MyLib/src/MyLib.cpp", temp / "libraries/MyLib"},
        {temp / "libraries/Plain/Plain.h", temp / "libraries/Plain"},
        {temp / "core/wiring.h", std::nullopt},
    };
    // One object serves all rows, as the stored answers are what is tested. The rows for core
    // expect no library, which holds only while no folder above the temporary one has a library
    // manifest or is named like a library folder.
    EnclosingLibraryRoots roots;
    for (const auto& c : cases) {
        const auto root = roots.of(c.file);
        ASSERT_TRUE(root.has_value()) << root.error().detail;
        EXPECT_EQ(*root, c.root) << c.file;
        // The remembered answer must equal a fresh search for the same file.
        EXPECT_EQ(*root, *find_enclosing_library_root(c.file)) << c.file;
    }
}

TEST(LibraryTrees, AdmissionRefusesDuplicatesAndNesting) {
    testing::TempDir temp;
    write_library(temp / "MyLib");
    // The trailing slash makes the second path a different text for the same folder, so comparing
    // the paths as given would not find it.
    EXPECT_EQ(admit_explicit_library_roots({temp / "MyLib", temp / "MyLib/"}).error().detail,
              "explicit library roots contain an alias or duplicate");
    // The inner folder comes first, so the overlap is found only if the check also asks whether a
    // later root contains an earlier one.
    EXPECT_EQ(admit_explicit_library_roots({temp / "MyLib/src", temp / "MyLib"}).error().detail,
              "explicit library roots overlap as ancestor and descendant");
}

// The roots are walked together but refused one after the other, each for its first fault.
TEST(LibraryTrees, AdmissionRefusesRootByRootInTheirOrder) {
    testing::TempDir temp;
    write_library(temp / "Good");
    write_library(temp / "Linked");
    fs::create_symlink(temp / "Linked/src/MyLib.h", temp / "Linked/src/Alias.h");
    // The walk reports paths below the resolved root, so the expected text is built from the
    // canonical folder. The text for the absent folder further down uses the path as given, since
    // there is nothing to resolve.
    const std::string link = "library tree contains a reparse/symlink entry: " +
                             (fs::canonical(temp / "Linked") / "src/Alias.h").string();
    const std::string duplicate = "explicit library roots contain an alias or duplicate";
    const std::string missing =
        "cannot inspect directory " + (temp / "Absent").string() + ": No such file or directory";
    // Each row holds two faults or more of the same three roots in another order, and the earliest
    // one must win. In the first, Linked fails before the repeated Good is reached; in the second,
    // the repeated Good at position 1 comes before Linked at position 2.
    const struct {
        std::vector<fs::path> roots;
        std::string refusal;
    } cases[] = {
        {{temp / "Linked", temp / "Good", temp / "Good"}, link},
        {{temp / "Good", temp / "Good", temp / "Linked"}, duplicate},
        {{temp / "Good", temp / "Absent", temp / "Linked"}, missing},
        {{temp / "Good", temp / "Linked", temp / "Absent"}, link},
    };
    for (const auto& c : cases) {
        const auto admitted = admit_explicit_library_roots(c.roots);
        ASSERT_FALSE(admitted.has_value());
        EXPECT_EQ(admitted.error().detail, c.refusal);
    }
    // After the refusals, one good root shows that the digest worked out on a thread equals the
    // one from a direct call.
    const auto admitted = admit_explicit_library_roots({temp / "Good"});
    ASSERT_TRUE(admitted.has_value()) << admitted.error().detail;
    EXPECT_EQ(admitted->front().root.tree_sha256, hash_library_tree(temp / "Good"));
}

// Covers both ways a recorded root can stop matching: its content changes, or its path leads
// somewhere else.
TEST(LibraryTrees, ARecheckedRootMustKeepItsPlaceAndTree) {
    testing::TempDir temp;
    write_library(temp / "MyLib");
    write_library(temp / "Other");
    const auto admitted = admit_explicit_library_roots({temp / "MyLib", temp / "Other"});
    ASSERT_TRUE(admitted.has_value()) << admitted.error().detail;
    std::vector<documents::NativeRelinkLibraryRootManifest> roots;
    for (const AdmittedLibraryRoot& root : *admitted) {
        roots.push_back(root.root);
        // The later steps of a capture read the listing the digest was taken over.
        const auto walked = walk_library_tree(root.path);
        ASSERT_TRUE(walked.has_value());
        EXPECT_EQ(root.tree.files, walked->files);
        EXPECT_EQ(root.tree.canonical_root, root.path);
    }
    EXPECT_TRUE(check_library_trees_unchanged(roots).has_value());

    // Only the second root is edited, so the message has to name roots[1] and the first must have
    // passed.
    testing::write_tree_file(temp / "Other/src/Other.h", "#pragma once\n");
    auto edited = check_library_trees_unchanged(roots);
    ASSERT_FALSE(edited.has_value());
    EXPECT_EQ(edited.error().code, Code::DirtyBuild);
    EXPECT_EQ(edited.error().detail,
              "library tree changed while graph-transition compiler tools were running: " +
                  roots[1].canonical_path);

    // The same tree reached through a linked folder is no longer the recorded root.
    fs::remove(temp / "Other/src/Other.h");
    // Other matches its record again once the header is gone, so the last refusal can come only
    // from MyLib, whose files are unchanged but now lie behind a link.
    fs::rename(temp / "MyLib", temp / "Moved");
    fs::create_directory_symlink(temp / "Moved", temp / "MyLib");
    EXPECT_FALSE(check_library_trees_unchanged(roots).has_value());
}

TEST(LibraryTrees, TheSelectedTreesMustBeExactlyWhatTheNextDatabaseCompiles) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& beta, std::vector<SelectedLibraryUnit>& units)> change;
        Code code;
        // Also decides how a row is judged: without a message the check must succeed and the row's
        // code is not looked at.
        const char* message;  // none: accepted
    };
    // Each change spoils one thing in a valid selection. Erasing the second unit drops util.c, so
    // root 0 is named. Repeating the last gives 4 units for 3 sources. ALPHA.h clashes with
    // Alpha.h although it lies in a subfolder and differs in case. For the archive setting, the
    // later line in capitals overrides the earlier false. Gamma has no provider, hence the 0,
    // while Alpha is still found.
    const Case cases[] = {
        {"as selected", [](const fs::path&, auto&) {}, Code::CcdbAmbiguous, nullptr},
        {"a source left out", [](const fs::path&, auto& units) { units.erase(units.begin() + 1); },
         Code::CcdbAmbiguous,
         "next CCDB does not exactly enumerate Arduino translation units for selected library root 0"},
        {"a source listed twice", [](const fs::path&, auto& units) { units.push_back(units.back()); },
         Code::CcdbAmbiguous, "next CCDB library source cardinality differs from the selected library trees"},
        {"one header offered twice",
         [](const fs::path& beta, auto&) { testing::write_tree_file(beta / "src/extra/ALPHA.h", ""); },
         Code::CcdbAmbiguous, "selected library roots expose an ambiguous public header: alpha.h"},
        {"archive linkage",
         [](const fs::path& beta, auto&) {
             testing::write_tree_file(beta / "library.properties",
                                      "name=Beta\ndepends=Alpha\ndot_a_linkage=false\nDOT_A_LINKAGE=True\n");
         },
         Code::RecipeMismatch, "selected library requires Arduino CLI semantics: dot_a_linkage"},
        {"an unselected dependency",
         [](const fs::path& beta, auto&) {
             testing::write_tree_file(beta / "library.properties",
                                      "name=Beta\ndepends=Alpha, Gamma (>=1.0)\n");
         },
         Code::CcdbAmbiguous, "declared library dependency has 0 selected providers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, because a change may edit Beta on disk and must not reach the
        // next row.
        testing::TempDir temp;
        testing::write_tree_file(temp / "Alpha/library.properties", "name=Alpha\n");
        testing::write_tree_file(temp / "Alpha/src/Alpha.h", "");
        testing::write_tree_file(temp / "Alpha/src/Alpha.cpp", "");
        testing::write_tree_file(temp / "Alpha/src/util.c", "");
        // Not listed among the units below: the unchanged row passes only if example sources are
        // not expected in the database.
        testing::write_tree_file(temp / "Alpha/examples/demo/demo.cpp", "");
        testing::write_tree_file(temp / "Beta/library.properties", "name=Beta\ndepends=Alpha\n");
        testing::write_tree_file(temp / "Beta/src/Beta.h", "");
        testing::write_tree_file(temp / "Beta/src/Beta.cpp", "");
        // Resolved paths, as sources are collected below the canonical root; a temporary folder
        // reached through a link would otherwise give names that do not match.
        const fs::path alpha = fs::canonical(temp / "Alpha");
        const fs::path beta = fs::canonical(temp / "Beta");
        // The number is the position of the unit's root in the list handed to the check, 0 for
        // alpha and 1 for beta.
        std::vector<SelectedLibraryUnit> units{
            {alpha / "src/Alpha.cpp", 0}, {alpha / "src/util.c", 0}, {beta / "src/Beta.cpp", 1}};
        c.change(beta, units);
        const auto checked = check_selected_library_trees({alpha, beta}, units);
        if (c.message == nullptr) {
            EXPECT_TRUE(checked.has_value()) << checked.error().detail;
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().code, c.code);
        EXPECT_EQ(checked.error().detail, c.message);
    }
}

TEST(LibraryTrees, ACommittedDepfileMayReadOnlyAdmittedLibraries) {
    testing::TempDir temp;
    write_library(temp / "libraries/MyLib");
    write_library(temp / "libraries/Other");
    testing::write_tree_file(temp / "core/Arduino.h", "x");
    // The rule names one header outside any library and one inside MyLib. The first needs no
    // admission, so the three calls differ only in whether MyLib is among the admitted roots.
    testing::write_tree_file(temp / "x.d", "x.o: " + (temp / "core/Arduino.h").string() + " " +
                                               (temp / "libraries/MyLib/src/MyLib.h").string() + "\n");
    EXPECT_TRUE(check_committed_depfile_libraries(temp / "x.d", temp.path(), {temp / "libraries/MyLib"}));
    const auto refused =
        check_committed_depfile_libraries(temp / "x.d", temp.path(), {temp / "libraries/Other"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, Code::CcdbAmbiguous);
    // An empty list admits no library; it does not switch the check off.
    EXPECT_FALSE(check_committed_depfile_libraries(temp / "x.d", temp.path(), {}).has_value());
}

TEST(Depfiles, OneRuleWithDriveColonsAndContinuations) {
    // Puts the awkward parts into one rule: the colon after a drive letter does not end the
    // target, a backslash before the line end continues the rule, a backslash before a space keeps
    // the space in the name, and the line may end in CRLF. Two dependencies remain, the second
    // being "/p/a b.h".
    const auto parsed = parse_transaction_depfile("C:/b/x.o: C:/s/x.cpp \\\n  /p/a\\ b.h\r\n");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().detail;
    EXPECT_EQ(parsed->target.text, "C:/b/x.o");
    ASSERT_EQ(parsed->dependencies.size(), 2U);
    EXPECT_EQ(parsed->dependencies[1].text, "/p/a b.h");

    struct Row {
        std::string text;
        Code code;
    };
    // The first three rows are well formed but do not give exactly one target with its
    // dependencies: two rules, no dependency, two targets. The last two use make syntax, a
    // variable and a comment, and get the other code.
    for (const Row& row : std::vector<Row>{{"x.o: a.h\ny.o: b.h\n", Code::CcdbAmbiguous},
                                           {"x.o:\n", Code::CcdbAmbiguous},
                                           {"x.o y.o: a.h\n", Code::CcdbAmbiguous},
                                           {"x.o: $(A)\n", Code::CcdbUnsupportedEntry},
                                           {"x.o: a.h # note\n", Code::CcdbUnsupportedEntry}}) {
        SCOPED_TRACE(row.text);
        const auto refused = parse_transaction_depfile(row.text);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, row.code);
    }
}

// A compile inside the transaction folder writes that folder's paths into its depfile. They have
// to be replaced by the lasting ones, because the depfile outlives the folder.
TEST(Depfiles, ATransactionDepfileIsBoundToTheCanonicalSketchPaths) {
    testing::TempDir temp;
    const fs::path build = fs::canonical(temp.path()) / "build";
    const fs::path txn = build / ".zarn-native-relink-1.txn";
    testing::write_tree_file(build / "sketch/a b.ino.cpp", "x");
    testing::write_tree_file(build / "core/Arduino.h", "x");
    // Names the object and the source by their transaction paths and the core header by its
    // lasting path, so two entries must change and the third must stay as it is.
    const std::string compiled = (txn / "out/x.o").string() + ": " + (txn / "sketch/x.cpp").string() +
                                 " \\\n " + (build / "core/Arduino.h").string() + "\n";
    testing::write_tree_file(txn / "out/x.d", compiled);
    testing::write_tree_file(txn / "sketch/x.cpp", "x");
    // Each transaction path is followed by the path that replaces it: out/x.o becomes sketch/x.o,
    // and sketch/x.cpp becomes "sketch/a b.ino.cpp", whose space has to be escaped when written.
    const TransactionDepfile input{txn / "out/x.d",
                                   build,
                                   txn / "out/x.o",
                                   build / "sketch/x.o",
                                   txn / "sketch/x.cpp",
                                   build / "sketch/a b.ino.cpp",
                                   {build}};
    // The file is rewritten in place. The second call, after the <<, runs only if the assertion
    // fails, so a passing test rewrites it once.
    ASSERT_TRUE(rewrite_transaction_depfile(input)) << rewrite_transaction_depfile(input).error().detail;
    std::ifstream in(txn / "out/x.d");
    const std::string rewritten{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(rewritten, (build / "sketch/x.o").string() + ": " + (build / "sketch/a\\ b.ino.cpp").string() +
                             " \\\n " + (build / "core/Arduino.h").string() + "\n");

    // A header of the transaction folder itself must not survive into the committed depfile.
    testing::write_tree_file(txn / "sketch/extra.h", "x");
    // The depfile is written anew because the first call replaced its content. The extra header
    // exists on disk but has no lasting path in the input, so it is refused for its location and
    // not for being absent.
    testing::write_tree_file(txn / "out/x.d", (txn / "out/x.o").string() + ": " +
                                                  (txn / "sketch/x.cpp").string() + " " +
                                                  (txn / "sketch/extra.h").string() + "\n");
    EXPECT_EQ(rewrite_transaction_depfile(input).error().detail,
              "depfile contains an unexpected transaction-local dependency");
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
