/*
 * Checks which folders become library candidates, at which priority, and when the remembered list
 * is used again. The fixture builds a data root and a desktop root in a temporary directory, and
 * its collect helper asks for the list as a compile for one fixed board would. Lists are compared
 * by pointer to see whether the cache answered, and by relative path and priority to see what was
 * found.
 */
#include "engine/libraries/candidates.hpp"

#include <gtest/gtest.h>

#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::make_files;
using testing::TempDir;

struct CandidatesTest : ::testing::Test {
    TempDir dir;
    test_trees::TestContext test{dir.path()};
    LibraryContext& context = test.context;
    stdfs::path data = dir / "data";

    // The board stays fixed while the architecture and board key are passed separately, so a test
    // can vary the roots alone.
    CandidateList collect(std::string_view architecture = "avr",
                          std::string_view board_key = "arduino_avr_uno") {
        return collect_library_candidates_cached(
            context, fqbn::BoardTarget::decode("arduino:avr:uno").value(), architecture, board_key);
    }

    // Relative paths keep the expectations free of the temporary directory's name, and int makes
    // the priorities print as numbers, not characters.
    std::map<std::string, int> priorities(const CandidateList& list) {
        std::map<std::string, int> result;
        for (const LibraryCandidate& candidate : *list) {
            result[candidate.folder.lexically_relative(dir.path()).string()] = candidate.priority;
        }
        return result;
    }
};

TEST_F(CandidatesTest, RootsAndPriorities) {
    make_files(data / "libraries/General", {{"General.h", ""}});
    // The metadata makes this a library folder, but without a header it must not reach the list.
    make_files(data / "libraries/NoHeaders", {{"library.properties", "name=NoHeaders\n"}});
    make_files(data / "libraries/avr/ArchLib", {{"ArchLib.h", ""}});
    make_files(data / "libraries/arduino_avr_uno/BoardLib", {{"BoardLib.h", ""}});
    // For "avr" the folder named unknown is an ordinary entry of the general root, so Hidden is
    // found one level down, with priority 0. It needs its .cpp for that.
    make_files(data / "libraries/unknown/Hidden", {{"Hidden.h", ""}, {"Hidden.cpp", ""}});
    make_files(data / "board-package-libraries/arduino_avr_uno/Pkg", {{"Pkg.h", ""}});
    make_files(data / "Tool/lib", {{"Tool.h", ""}});
    // The header lies in src, yet the candidate is Desk: src has no source file and so does not
    // count as a nested library.
    make_files(dir / "desktop/Zarn/boards/arduino_avr_uno/libraries/Desk/src", {{"Desk.h", ""}});
    // Bundle has no header of its own and is not offered; Inner is found below it, while examples
    // is refused by name despite its metadata.
    make_files(data / "libraries/Bundle/Inner", {{"Inner.h", ""}, {"Inner.cpp", ""}});
    make_files(data / "libraries/Bundle/examples", {{"Ex.h", ""}, {"library.properties", ""}});
    make_files(data / "libraries/Blocks", {{"library.json", "{}"}, {"zarn-blocks.json", "{}"}});
    make_files(data / "libraries/Blocks/libraries/Bundled", {{"Bundled.h", ""}});

    const CandidateList list = collect();
    EXPECT_EQ(priorities(list),
              (std::map<std::string, int>{{"data/Tool/lib", 0},
                                          {"data/board-package-libraries/arduino_avr_uno/Pkg", 2},
                                          {"data/libraries/Blocks/libraries/Bundled", 0},
                                          {"data/libraries/Bundle/Inner", 0},
                                          {"data/libraries/General", 0},
                                          {"data/libraries/arduino_avr_uno/BoardLib", 2},
                                          {"data/libraries/avr/ArchLib", 1},
                                          {"data/libraries/unknown/Hidden", 0},
                                          {"desktop/Zarn/boards/arduino_avr_uno/libraries/Desk", 2}}));
    EXPECT_TRUE(std::is_sorted(list->begin(), list->end(),
                               [](const auto& a, const auto& b) { return a.folder < b.folder; }));
    // With the architecture "unknown" its folder is not read as a root, and still skipped as an entry.
    const auto unknown = priorities(collect("unknown"));
    EXPECT_FALSE(unknown.contains("data/libraries/unknown/Hidden"));
    // The avr folder is now an ordinary entry of the general root, but ArchLib has a header and no
    // source or metadata, so the nested search does not take it.
    EXPECT_FALSE(unknown.contains("data/libraries/avr/ArchLib"));
}

TEST_F(CandidatesTest, HigherPriorityWinsForOneFolder) {
    // An empty architecture makes the general root an architecture root as well.
    make_files(data / "libraries/General", {{"General.h", ""}});
    // The folder is offered first with 0 and then with 1 under the same path key, so one entry
    // with 1 must remain.
    const CandidateList list = collect("");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().priority, k_architecture_priority);
}

TEST_F(CandidatesTest, CacheHitsOnlyWhileSignaturesHold) {
    make_files(data / "libraries/A", {{"A.h", ""}});
    const CandidateList first = collect();
    EXPECT_EQ(collect(), first);  // same shared list

    // The header listing of A is the same as before, so the new pointer shows the list was
    // collected again and the size shows that A was not added twice.
    test_trees::put(data / "libraries/A/A.cpp", "");  // deeper change: a new signature
    const CandidateList second = collect();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->size(), 1u);

    make_files(data / "libraries/B", {{"B.h", ""}});  // a new library changes the root fingerprint
    const CandidateList third = collect();
    EXPECT_EQ(third->size(), 2u);

    // Storing this board's list pushes the earlier one out of the slot.
    const CandidateList other_board = collect("avr", "other_board");
    EXPECT_NE(other_board, third);
    EXPECT_NE(collect(), third);  // one slot: alternating boards collect again
}

TEST_F(CandidatesTest, LibraryFolderTest) {
    // The file counts as a level: a/b/c/deep.cpp is on the fourth and found, a/b/c/d/deep.cpp on
    // the fifth and missed.
    make_files(dir / "Headers", {{"H.h", ""}, {"a/b/c/deep.cpp", ""}});
    make_files(dir / "TooDeep", {{"H.h", ""}, {"a/b/c/d/deep.cpp", ""}});
    make_files(dir / "utility", {{"library.properties", ""}});
    EXPECT_TRUE(is_library_folder(context, dir / "Headers"));
    EXPECT_FALSE(is_library_folder(context, dir / "TooDeep"));
    EXPECT_FALSE(is_library_folder(context, dir / "utility"));
}

}  // namespace
}  // namespace zarn::engine::libraries
