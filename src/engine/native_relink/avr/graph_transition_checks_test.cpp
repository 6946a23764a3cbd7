// The checks a library graph transition makes between its toolchain steps: the library object graph
// commit, the library depfile binding, the link rewrite and the identity of the next baseline.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/native_relink/avr/depfiles.hpp"
#include "engine/native_relink/avr/graph_transition_identity.hpp"
#include "engine/native_relink/avr/library_object_graph.hpp"
#include "engine/native_relink/avr/manifest_samples_for_tests.hpp"
#include "engine/native_relink/avr/transaction_outputs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;
using documents::NativeRelinkManifest;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

// Sets up a build folder that already holds one library object of an earlier graph, which a commit
// has to clear away. Compiled units are made by unit(), which writes their transaction files but
// not their planned folders, so creating those is left to the commit.
class LibraryObjectGraph : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_build);
        write_tree_file(m_build / "libraries/Old/old.cpp.o", "old object");
    }

    // A compiled unit in the transaction folder, planned at `object` below the build folder.
    CompiledLibraryUnit unit(std::size_t index, const fs::path& object) const {
        // The transaction folder lies inside the build folder but beside "libraries", so replacing
        // the library root does not take the new objects with it.
        const fs::path out = m_build / ".zarn-native-relink-1.txn/out";
        // Only the last extension is replaced: the depfile of "Wire.cpp.o" is planned as
        // "Wire.cpp.d".
        CompiledLibraryUnit compiled{out / fmt_index(index, "o"), out / fmt_index(index, "d"), object,
                                     fs::path(object).replace_extension("d")};
        // The index is part of the content, so a test can tell which unit arrived at which path.
        write_tree_file(compiled.transaction_object, "object " + std::to_string(index));
        write_tree_file(compiled.transaction_depfile, "depfile " + std::to_string(index));
        return compiled;
    }

    static std::string fmt_index(std::size_t index, std::string_view extension) {
        return "library-" + std::to_string(index) + "." + std::string(extension);
    }

    // Declared before m_build, whose initializer uses it.
    TempDir m_temp;
    fs::path m_build = m_temp / "build";
};

// Commits three units at different depths and then an empty list over the same folder. This shows
// that each commit replaces the whole library root instead of adding to it.
TEST_F(LibraryObjectGraph, TheOldGraphIsReplacedByTheCompiledUnitsInTheirPlannedFolders) {
    // The last one lies directly in the build folder: no parent to create.
    const std::vector<CompiledLibraryUnit> units = {unit(0, m_build / "libraries/Wire/Wire.cpp.o"),
                                                    unit(1, m_build / "libraries/Wire/utility/twi.c.o"),
                                                    unit(2, m_build / "flat.c.o")};
    ASSERT_TRUE(commit_library_object_graph(m_build, units).has_value());
    EXPECT_FALSE(fs::exists(m_build / "libraries/Old")) << "no object of a library that left the graph stays";
    EXPECT_EQ(read_file(m_build / "libraries/Wire/Wire.cpp.o"), "object 0");
    // The depfile moves along with its object, to the path planned beside it.
    EXPECT_EQ(read_file(m_build / "libraries/Wire/utility/twi.c.d"), "depfile 1");
    EXPECT_EQ(read_file(m_build / "flat.c.o"), "object 2");
    EXPECT_FALSE(fs::exists(units[1].transaction_object)) << "moved, not copied";

    // A graph without libraries still leaves an empty library root.
    ASSERT_TRUE(commit_library_object_graph(m_build, {}).has_value());
    // The second commit removes what the first one put there, and the root itself must exist again
    // afterwards.
    EXPECT_TRUE(fs::is_directory(m_build / "libraries"));
    EXPECT_TRUE(fs::is_empty(m_build / "libraries"));
}

// Each row spoils either the library root or the planned output path. The unit's transaction
// object must still be in place after the refusal, which shows that the checks come before the
// first move.
TEST_F(LibraryObjectGraph, AnUnsafeRootOrOutputIsRefusedBeforeAnyUnitMoves) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& build, const fs::path& elsewhere)> arrange;
        fs::path planned;  // below the build folder unless absolute
        std::string message;
        Code code;
    };
    const std::vector<Case> cases = {
        {"libraries is a file",
         [](const fs::path& build, const fs::path&) {
             // The old "libraries" is a filled folder, so it has to go before a file of the same
             // name can be written.
             fs::remove_all(build / "libraries");
             write_tree_file(build / "libraries", "not a folder");
         },
         "libraries/Wire/Wire.cpp.o", "retained library output root is not an ordinary directory",
         Code::UnsafeFilesystemEntry},
        {"libraries is a link",
         [](const fs::path& build, const fs::path& elsewhere) {
             fs::remove_all(build / "libraries");
             // The link points to a real directory, so a check that followed it would find an
             // ordinary folder. The file kept.o behind it shows whether anything was deleted
             // through the link.
             fs::create_directory_symlink(elsewhere, build / "libraries");
         },
         "libraries/Wire/Wire.cpp.o", "retained library output root is not an ordinary directory",
         Code::UnsafeFilesystemEntry},
        {"outside the build", [](const fs::path&, const fs::path&) {}, "/elsewhere/Wire.cpp.o",
         "graph output escaped build: /elsewhere/Wire.cpp.o", Code::CcdbOutputOutsideBuild},
        {"the build folder itself", [](const fs::path&, const fs::path&) {}, ".",
         "graph output cannot replace the build root", Code::CcdbOutputOutsideBuild},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh folder for each row, because the rows replace the library root and must not
        // affect each other.
        TempDir temp;
        const fs::path build = temp / "build";
        write_tree_file(build / "libraries/Old/old.cpp.o", "old object");
        fs::create_directories(temp / "elsewhere");
        write_tree_file(temp / "elsewhere/kept.o", "kept");
        row.arrange(build, temp / "elsewhere");
        // Relative rows are placed below the build folder and normalized, so "." becomes the build
        // folder itself. The absolute row stays as it is and lies outside.
        const fs::path planned =
            row.planned.is_absolute() ? row.planned : (build / row.planned).lexically_normal();
        // The transaction files lie in "txn", outside the library root, so the rows that replace
        // "libraries" leave them alone.
        const CompiledLibraryUnit compiled{build / "txn/library-0.o", build / "txn/library-0.d", planned,
                                           build / "txn/planned.d"};
        write_tree_file(compiled.transaction_object, "object");
        write_tree_file(compiled.transaction_depfile, "depfile");
        const auto committed = commit_library_object_graph(build, {compiled});
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().detail, row.message);
        EXPECT_EQ(committed.error().code, row.code);
        EXPECT_TRUE(fs::exists(compiled.transaction_object));
        EXPECT_EQ(read_file(temp / "elsewhere/kept.o"), "kept") << "nothing is removed through a link";
    }
}

TEST_F(LibraryObjectGraph, AnIntermediateFolderThatIsALinkIsUnsafe) {
    // The library root is recreated empty, so a link on the way can only lie outside it.
    fs::create_directories(m_temp / "elsewhere");
    // The planned object needs the folders "Wire" and "Wire/utility", and the first of them is a
    // link out of the build folder.
    fs::create_directory_symlink(m_temp / "elsewhere", m_build / "Wire");
    const CompiledLibraryUnit compiled = unit(0, m_build / "Wire/utility/twi.c.o");
    const auto committed = commit_library_object_graph(m_build, {compiled});
    ASSERT_FALSE(committed.has_value());
    // The message names the link and not the deeper "utility" folder, so the parents are checked
    // from the build folder downwards.
    EXPECT_EQ(committed.error().detail, "graph output parent is unsafe: " + (m_build / "Wire").string());
    EXPECT_EQ(committed.error().code, Code::UnsafeFilesystemEntry);
    // Creating "utility" before checking its parent would have left a folder behind the link.
    EXPECT_TRUE(fs::is_empty(m_temp / "elsewhere"));
}

// A library compile's depfile in the transaction folder, its source in a library root.
class LibraryDepfile : public ::testing::Test {
protected:
    // The source and the header are real files in the library root; the depfile is written later
    // by check(), with the text of each case.
    void SetUp() override {
        write_tree_file(m_source, "void f() {}\n");
        write_tree_file(m_header, "#pragma once\n");
        fs::create_directories(m_out);
    }

    // Writes the text as the compiler's depfile and checks it against a fixed unit. Relative paths
    // in it are resolved against the temporary folder, and the managed roots are "Wire" and
    // "build", so a sibling such as "elsewhere" is outside both.
    GateResult<void> check(std::string_view text) const {
        write_tree_file(m_depfile, text);
        return check_library_transaction_depfile({m_depfile,
                                                  m_temp.path(),
                                                  m_out / "library-0.o",
                                                  m_temp / "build/libraries/Wire/Wire.cpp.o",
                                                  m_source,
                                                  {m_temp / "Wire", m_temp / "build"}});
    }

    TempDir m_temp;
    fs::path m_source = m_temp / "Wire/src/Wire.cpp";
    fs::path m_header = m_temp / "Wire/src/Wire.h";
    fs::path m_out = m_temp / "build/txn/out";
    fs::path m_depfile = m_out / "library-0.d";
};

TEST_F(LibraryDepfile, ABoundDepfileIsRewrittenToNameTheCanonicalObject) {
    // The target relative to the working folder resolves to the transaction object.
    ASSERT_TRUE(check("build/txn/out/library-0.o: " + m_source.string() + " \\\n " + m_header.string() + "\n")
                    .has_value());
    // The target now names the object's final place in the build folder, and the continued line
    // has become a single line with one space between dependencies.
    EXPECT_EQ(read_file(m_depfile), (m_temp / "build/libraries/Wire/Wire.cpp.o").string() + ": " +
                                        m_source.string() + " " + m_header.string() + "\n");
}

// Covers an empty depfile, a foreign target, and a source that is named twice or not at all.
TEST_F(LibraryDepfile, ADepfileNotBoundToItsObjectAndSourceIsRefusedAsWritten) {
    const std::string object = (m_out / "library-0.o").string();
    struct Case {
        std::string text;
        std::string message;
    };
    // In the third row the absolute path and "Wire/src/Wire.cpp" resolve to the same file, so the
    // source counts as observed 2 times. The fourth names only the header, which gives 0.
    const std::vector<Case> cases = {
        {"", "library transaction depfile is empty or exceeds 16 MiB"},
        {(m_out / "other.o").string() + ": " + m_source.string() + "\n",
         "library depfile target is not its transaction object"},
        {object + ": " + m_source.string() + " Wire/src/Wire.cpp\n",
         "library transaction depfile must bind its exact source once (observed 2)"},
        {object + ": " + m_header.string() + "\n",
         "library transaction depfile must bind its exact source once (observed 0)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        const auto checked = check(row.text);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().detail, row.message);
        // A refused depfile keeps its text, so the rewrite must not start before the checks have
        // passed.
        EXPECT_EQ(read_file(m_depfile), row.text);
    }
    // A dependency outside the managed roots is refused by the root guard.
    write_tree_file(m_temp / "elsewhere/x.h", "x");
    // The target and the source are right here, so the extra header is the only reason left for
    // the refusal.
    EXPECT_FALSE(check(object + ": " + m_source.string() + " " + (m_temp / "elsewhere/x.h").string() + "\n")
                     .has_value());
}

// The rewrite has to replace two arguments, the output after "-o" and the sketch object, and leave
// the rest and their order as they are.
TEST(GraphLinkRewrite, OnlyALinkWhoseOutputMovesToTheTransactionElfIsRewritten) {
    TempDir temp;
    const fs::path build = temp / "b";
    fs::create_directories(build / "t/out");
    const fs::path sketch = build / "sketch/Blink.ino.cpp.o";
    const fs::path object = build / "t/out/sketch.o";
    const fs::path elf = build / "t/out/project.elf";
    // The output is relative to the build folder while the sketch object is absolute, so both ways
    // of writing a path occur in one command.
    const Arguments link{"/t/avr-gcc", "-Os", "-o", "Blink.ino.elf", sketch.string(), "core/core.a"};
    const auto rewritten = rewrite_graph_link_command(link, build, sketch, object, elf);
    ASSERT_TRUE(rewritten.has_value()) << rewritten.error().detail;
    EXPECT_EQ(*rewritten,
              (Arguments{"/t/avr-gcc", "-Os", "-o", elf.string(), object.string(), "core/core.a"}));

    Arguments already = link;
    // Index 3 is the value after "-o". Resolved against the build folder it already is the
    // transaction ELF, so there is no other output to move and the command is refused.
    already[3] = "t/out/project.elf";
    const auto ambiguous = rewrite_graph_link_command(already, build, sketch, object, elf);
    ASSERT_FALSE(ambiguous.has_value());
    EXPECT_EQ(ambiguous.error().detail, "graph-transition link output rewrite is ambiguous");
    EXPECT_EQ(ambiguous.error().code, Code::RecipeMismatch);
}

// Each row changes a copy of the previous manifest and names the message expected, if any. The
// same command graph is passed for both sides, so the manifests alone decide the result.
TEST(GraphTransitionIdentity, OnlyTheLibraryGraphAndWhatFollowsFromItMayChange) {
    NativeRelinkManifest previous = sample_native_relink_manifest();
    // A known signature of 64 times "b", so the "c" and "B" used in the rows are real changes.
    previous.build_signature = std::string(64, 'b');
    ReleaseCcdbGraph graph;
    // The graph must carry the digest recorded in the manifest, so that the unchanged row is
    // consistent.
    graph.graph_sha256 = previous.ccdb.command_graph_sha256;
    const std::string new_signature(64, 'c');
    struct Case {
        std::string name;
        std::function<void(NativeRelinkManifest&)> change;
        std::string message;  // empty: accepted
    };
    // The link recipe may change because it follows from the library objects, but the size recipe
    // and the Core archive may not. A new build signature is accepted together with a new library
    // object and refused alone. The upper-case row is refused for its form, with a message of its
    // own.
    const std::vector<Case> cases = {
        {"nothing", [](NativeRelinkManifest&) {}, ""},
        {"the link recipe's digest",
         [](NativeRelinkManifest& next) { next.recipe.combine_sha256 = std::string(64, 'd'); }, ""},
        {"a new signature with a new library object list",
         [&](NativeRelinkManifest& next) {
             next.build_signature = new_signature;
             next.library_objects.push_back(
                 {0, "src/Wire.cpp", sample_file_identity("libraries/Wire/Wire.cpp.o"),
                  sample_file_identity("libraries/Wire/Wire.cpp.d"), k_sample_sha});
         },
         ""},
        {"the size recipe's digest",
         [](NativeRelinkManifest& next) { next.recipe.size_sha256 = std::string(64, 'd'); },
         "immutable certified AVR Release/Core identity changed during graph transition"},
        {"the Core archive", [](NativeRelinkManifest& next) { next.core_archive.size += 1; },
         "immutable certified AVR Release/Core identity changed during graph transition"},
        {"a new signature alone", [&](NativeRelinkManifest& next) { next.build_signature = new_signature; },
         "build signature changed without a validated dependency graph change"},
        {"an upper-case signature",
         [](NativeRelinkManifest& next) { next.build_signature = std::string(64, 'B'); },
         "graph transition build signature is not a lowercase SHA-256"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        NativeRelinkManifest next = previous;
        row.change(next);
        const auto checked = check_graph_transition_identity(previous, next, graph, graph);
        if (row.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error().detail;
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().detail, row.message);
        }
    }
}

// The lists are compared position by position, so the same commands in another order count as a
// change.
TEST(GraphTransitionIdentity, CommandListsDifferInLengthOrderOrAnyField) {
    const ReleaseUnit a{"/b", "/t/avr-gcc", "/c/a.c", "/b/core/a.c.o", "/b/core/a.c.d", k_sample_sha};
    // Only the source differs from the first unit, so one field is enough to tell the two apart.
    ReleaseUnit b = a;
    b.source = "/c/b.c";
    EXPECT_FALSE(core_commands_differ({a, b}, {a, b}));
    EXPECT_TRUE(core_commands_differ({a, b}, {b, a}));
    EXPECT_TRUE(core_commands_differ({a}, {a, b}));
    const ReleaseLibraryEntry library{a, "/l/Wire", 0};
    ReleaseLibraryEntry moved = library;
    // The command and the root path stay the same and only the index goes from 0 to 1, which must
    // still count as a difference.
    moved.library_root_index = 1;
    EXPECT_FALSE(library_commands_differ({library}, {library}));
    EXPECT_TRUE(library_commands_differ({library}, {moved}));
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
