/*
 * Checks the folder listing, the tree signature and the stored index against small library trees
 * made in a temporary folder. The first two tests call the free functions alone; the others go
 * through HeaderIndex, where a lookup compares the folder's signature with the stored one and
 * lists the folder again when they differ. Two of them plant a header name in the index file that
 * the folder lacks, so the answer shows whether it came from the file or from the disk.
 */
#include "engine/libraries/header_index.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/libraries/path_keys.hpp"
#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::make_files;
using testing::TempDir;
using Headers = std::set<std::string>;

// Pins a modification time to a fixed base plus some seconds, so two calls with different numbers
// give different times however quickly they follow each other.
void set_time(const stdfs::path& file, int seconds) {
    stdfs::last_write_time(file, stdfs::file_time_type(std::chrono::seconds(1'700'000'000 + seconds)));
}

TEST(HeaderListing, FollowsTheLibraryLayout) {
    TempDir dir;
    make_files(dir / "Flat", {{"Foo.h", ""}, {"Foo.cpp", ""}, {"utility/Bar.h", ""}, {"extras/Skip.h", ""}});
    make_files(dir / "Layout",
               {{"src/Foo.h", ""}, {"src/sub/Baz.hpp", ""}, {"src/.git/Hidden.h", ""}, {"Top.h", ""}});
    make_files(dir / "Only/src", {{"A.h", ""}, {"b/C.H", ""}});
    // Flat has no src folder, so its root and utility count and extras does not.
    EXPECT_EQ(list_library_headers(dir / "Flat"), (Headers{"Foo.h", "utility/Bar.h"}));
    EXPECT_EQ(list_library_headers(dir / "Layout"), (Headers{"Foo.h", "sub/Baz.hpp"}));
    // The folder passed is itself named src. It is walked into b as well, unlike a flat library,
    // and the upper-case extension still counts as a header.
    EXPECT_EQ(list_library_headers(dir / "Only/src"), (Headers{"A.h", "b/C.H"}));
    EXPECT_TRUE(list_library_headers(dir / "missing").empty());
}

TEST(TreeSignature, ChangesOnlyWithWhatCounts) {
    TempDir dir;
    const stdfs::path lib = dir / "Lib";
    make_files(lib, {{"Lib.h", "x"}, {"Lib.cpp", "y"}, {"notes.txt", "a"}, {"examples/E/E.ino", ""}});
    set_time(lib / "Lib.h", 1);
    const std::uint64_t before = library_tree_signature(lib);
    EXPECT_EQ(library_tree_signature(lib), before);

    struct Step {
        std::string what;
        std::function<void()> change;
        bool changes;
    };
    // The steps run in order on one tree, so each starts from what the earlier ones left. The
    // library has no src folder, which is why a header below examples changes nothing.
    const std::vector<Step> steps = {
        {"text file edited", [&] { test_trees::put(lib / "notes.txt", "bbbb"); }, false},
        {"flat subfolder other than utility", [&] { test_trees::put(lib / "examples/E/F.h", ""); }, false},
        {"touch keeping content", [&] { set_time(lib / "Lib.h", 2); }, true},
        {"header resized", [&] { test_trees::put(lib / "Lib.h", "xx"); }, true},
        {"metadata file created", [&] { test_trees::put(lib / "library.properties", "name=Lib\n"); }, true},
        {"utility source added", [&] { test_trees::put(lib / "utility/u.c", ""); }, true},
        {"dot folder in utility", [&] { test_trees::put(lib / "utility/.cache/x.h", ""); }, false},
    };
    std::uint64_t current = before;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::uint64_t next = library_tree_signature(lib);
        EXPECT_EQ(next != current, step.changes);
        // The next step is compared with this state. Against `before`, a later step that must
        // change nothing would still show the earlier changes.
        current = next;
    }
}

TEST(HeaderIndex, HitsWhileTheSignatureHoldsAndSurvivesARestart) {
    TempDir dir;
    const stdfs::path lib = dir / "Lib";
    const stdfs::path file = header_index_cache_path(dir / "data");
    make_files(lib, {{"Lib.h", ""}});
    {
        // This index is gone at the end of the block, so the second one below can know the folder
        // only through the file.
        HeaderIndex index(file);
        EXPECT_EQ(index.library_header_files_cached(lib), Headers{"Lib.h"});
        index.flush();
    }
    ASSERT_TRUE(stdfs::exists(file));
    const std::string written = testing::read_file(file);
    EXPECT_NE(written.find("\"version\": 1"), std::string::npos) << written;
    EXPECT_NE(written.find("\"mtime_ms\": "), std::string::npos);
    EXPECT_FALSE(written.ends_with('\n'));

    // A new process trusts the stored list while the signature is unchanged: a stored entry with a
    // made-up header proves the listing was not repeated.
    std::string forged = written;
    // The seven characters replaced are Lib.h and its two quotes. The signature beside them stays,
    // so the entry still matches the folder.
    forged.replace(forged.find("\"Lib.h\""), 7, "\"Stored.h\"");
    test_trees::put(file, forged);
    {
        HeaderIndex index(file);
        EXPECT_EQ(index.library_header_files_cached(lib), Headers{"Stored.h"});
        index.flush();  // nothing stored: the file stays as it is
        EXPECT_EQ(testing::read_file(file), forged);
        test_trees::put(lib / "Extra.h", "");
        // The added header changes the signature, so the folder is listed again and the made-up
        // Stored.h disappears.
        EXPECT_EQ(index.library_header_files_cached(lib), (Headers{"Extra.h", "Lib.h"}));
        index.flush();
    }
    EXPECT_NE(testing::read_file(file).find("Extra.h"), std::string::npos);
}

TEST(HeaderIndex, UnreadableFilesStartEmpty) {
    TempDir dir;
    const stdfs::path lib = dir / "Lib";
    make_files(lib, {{"Real.h", ""}});
    const stdfs::path file = dir / "index.json";
    const std::string key = path_key(lib);
    // The entry carries the folder's current signature, so once loaded it answers with Stored.h.
    // Getting Real.h therefore means that the document was not used.
    const std::string entry = "{\"" + key +
                              "\": {\"mtime_ms\": " + std::to_string(library_tree_signature(lib)) +
                              ", \"headers\": [\"Stored.h\"]}}";
    struct Case {
        std::string document;
        Headers expected;
    };
    // A document without a version is dropped, while one with a number other than the written 1,
    // and with an unknown member, is still read.
    const std::vector<Case> cases = {
        {"{\"entries\": " + entry + "}", {"Real.h"}},
        {"{\"version\": 7, \"entries\": " + entry + ", \"extra\": 1}", {"Stored.h"}},
        {"not json", {"Real.h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        test_trees::put(file, c.document);
        HeaderIndex index(file);
        EXPECT_EQ(index.library_header_files_cached(lib), c.expected);
    }
}

// This needs a file system that tells Foo from foo; elsewhere both headers would land in one
// folder and each lookup would list the two.
TEST(HeaderIndex, CaseDistinctFoldersKeepTwoEntries) {
    TempDir dir;
    make_files(dir / "Foo", {{"Upper.h", ""}});
    make_files(dir / "foo", {{"lower.h", ""}});
    HeaderIndex index(dir / "index.json");
    EXPECT_EQ(index.library_header_files_cached(dir / "Foo"), Headers{"Upper.h"});
    EXPECT_EQ(index.library_header_files_cached(dir / "foo"), Headers{"lower.h"});
}

}  // namespace
}  // namespace zarn::engine::libraries
