/*
 * Exercises the installed-board functions against real folders below a temporary directory. The
 * fixture writes a package as three folders, the board itself and two library trees. The tests
 * then call the public functions and look at both the returned messages and what is left on disk.
 * Refusals are compared by their exact text, so rewording a message in the code means changing it
 * here too.
 */
#include "app/boards/package/board_store.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards::package {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Each test gets a fixture of its own, so folders installed by one test are not seen by the next.
class BoardStore : public ::testing::Test {
protected:
    fs::path board(std::string_view id) const { return boards_root_of(roots) / std::string(id); }

    // Writes only the manifest and one file per library tree, with no quality report. Calling it
    // again for the same id replaces the manifest, which the refusal loop relies on.
    void install(std::string_view id, std::string_view manifest) const {
        write_tree_file(board(id) / "board.json", manifest);
        write_tree_file(roots.data_root / "board-package-libraries" / std::string(id) / "Lib/library.json",
                        "{}");
        write_tree_file(roots.data_root / "libraries" / std::string(id) / "Old/library.json", "{}");
    }

    // Must stay declared before `roots`, whose paths are built from it during member
    // initialisation.
    TempDir temp;
    quality::BoardPackageRoots roots{temp / "desktop", temp / "data"};
};

// Outer white space is trimmed, as the trailing newline case shows, but a space inside a part is
// not. A fourth part, even an empty one after a last colon, gives none.
TEST(CanonicalBaseFqbn, TakesThreePlainTokensOnly) {
    const struct {
        std::string_view text;
        std::optional<std::string> base;
    } cases[] = {
        {" arduino:avr:uno\n", "arduino:avr:uno"},
        {"arduino:avr:uno:cpu=x", std::nullopt},
        {"arduino:avr:uno:", std::nullopt},
        {"arduino: avr:uno", std::nullopt},
        {"arduino:avr.x:uno", std::nullopt},
        {"arduino::uno", std::nullopt},
        {"arduino:avr", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_base_fqbn(c.text), c.base) << c.text;
    }
}

// The order shows in the first two rows: a lone space is reported as empty, not as surrounding
// white space. 129 bytes is the first length past the limit.
TEST_F(BoardStore, BoardIdsAreCheckedInOrder) {
    const struct {
        std::string id;
        std::string answer;
    } cases[] = {
        {" ", "Board ID cannot be empty."},
        {" ab", "Board ID must not contain leading or trailing whitespace."},
        {std::string(129, 'a'), "Board ID exceeds the 128 byte limit."},
        {"my.board", "Invalid board package ID."},
        {"../x", "Invalid board package ID."},
        {"my-board_2", "my-board_2"},
    };
    for (const auto& row : cases) {
        const auto checked = validate_board_id(row.id);
        // Folds success and failure into one text, so a row holds either the accepted id or the
        // message.
        EXPECT_EQ(checked ? *checked : checked.error().message, row.answer) << row.id;
    }
}

TEST_F(BoardStore, DeletionRemovesThePackageAndBothLibraryFoldersAndNamesItsBase) {
    // The legacy fqbn carries a fourth part, cpu=x; its first three parts agree with fqbn_base, so
    // the deletion goes ahead.
    install("zb", R"({"id":"zb","fqbn_base":"arduino:avr:uno","fqbn":"arduino:avr:uno:cpu=x"})");
    const auto removed = delete_board_package(roots, "zb", true);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(removed->base_fqbn, "arduino:avr:uno");
    const std::vector<std::string> messages{"Removed board package 'zb'.",
                                            "Removed board-package libraries for 'zb'.",
                                            "Removed legacy board libraries for 'zb'."};
    EXPECT_EQ(removed->messages, messages);
    EXPECT_FALSE(fs::exists(board("zb")));
    EXPECT_FALSE(fs::exists(roots.data_root / "board-package-libraries/zb"));
    EXPECT_FALSE(fs::exists(roots.data_root / "libraries/zb"));

    // The same missing package is an error when it is required and a plain message without a base
    // when it is not.
    EXPECT_EQ(delete_board_package(roots, "zb", true).error().message, "Board package 'zb' was not found.");
    const auto gone = delete_board_package(roots, "zb", false);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->messages, std::vector<std::string>{"Board package 'zb' was not found."});
    EXPECT_FALSE(gone->base_fqbn);
}

TEST_F(BoardStore, DeletionRefusesLinksAndForeignManifestsAndRemovesNothing) {
    // A package folder swapped for a link: its target survives, and so do the libraries.
    write_tree_file(temp / "elsewhere/board.json", R"({"id":"zb","fqbn_base":"arduino:avr:uno"})");
    install("zb", "{}");
    // The real folder has to go first, because the link takes over its name. The manifest behind
    // the link is valid for 'zb', so only the link can cause the refusal.
    fs::remove_all(board("zb"));
    fs::create_directory_symlink(temp / "elsewhere", board("zb"));
    // Passing false excuses a missing package, not a linked one.
    const auto linked = delete_board_package(roots, "zb", false);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "Refusing board package because ancestor '" + board("zb").string() +
                                          "' is a symlink or reparse point.");
    EXPECT_TRUE(fs::exists(temp / "elsewhere/board.json"));
    EXPECT_TRUE(fs::exists(roots.data_root / "board-package-libraries/zb/Lib/library.json"));

    // Each row breaks one manifest rule. In the last one the legacy parts are trimmed before the
    // comparison, so ' arduino:avr:nano ' is reported without its spaces.
    const struct {
        std::string manifest;
        std::string error;
    } cases[] = {
        {R"({"id":"other","fqbn_base":"arduino:avr:uno"})",
         "Installed board.json id 'other' does not match directory 'zc'."},
        {R"({"id":"zc"})", "Installed board.json requires fqbn_base before deletion."},
        {R"({"id":"zc","fqbn_base":"arduino:avr:uno","fqbn":"arduino:avr:nano"})",
         "Installed board.json fqbn_base 'arduino:avr:uno' conflicts with legacy fqbn base "
         "'arduino:avr:nano'."},
        {R"({"id":"zc","fqbn_base":"arduino:avr"})",
         "Installed board.json fqbn_base must be a safe three-part base FQBN."},
        {R"({"id":"zc","fqbn":"arduino:avr:uno::cpu=x"})", "Installed board.json legacy fqbn is invalid."},
        {R"({"id":"zc","fqbn":"arduino/avr:uno"})", "Installed board.json legacy fqbn is invalid."},
        {R"({"id":"zc","fqbn":" arduino:avr "})", "Installed board.json legacy fqbn is invalid."},
        {R"({"id":"zc","fqbn_base":"arduino:avr:uno","fqbn":" arduino:avr:nano :cpu=x"})",
         "Installed board.json fqbn_base 'arduino:avr:uno' conflicts with legacy fqbn base "
         "'arduino:avr:nano'."},
    };
    for (const auto& row : cases) {
        install("zc", row.manifest);
        const auto refused = delete_board_package(roots, "zc", true);
        // A deletion that wrongly succeeds yields "removed", which matches no row and avoids
        // reading an error that is not there.
        EXPECT_EQ(refused ? "removed" : refused.error().message, row.error);
        EXPECT_TRUE(fs::exists(board("zc") / "board.json"));
        EXPECT_TRUE(fs::exists(roots.data_root / "libraries/zc/Old/library.json"));
    }
}

TEST_F(BoardStore, ListingFillsDefaultsMenusAndTheCoreVerdict) {
    // Two byte order marks precede the JSON and must both be skipped. The id 'xyz' differs from
    // the folder 'a', which listing accepts although deletion would refuse it.
    write_tree_file(board("a") / "board.json",
                    "\xEF\xBB\xBF\xEF\xBB\xBF"
                    R"({"id":"xyz","custom_menus":{"cpu":{"label":"CPU","selected":"b",)"
                    R"("options":[{"value":"a","label":"Alpha"},{"value":"b"}]},"flash":{"options":1}}})");
    // An empty id keeps this package out of the list, so entry 0 is 'xyz' whatever order the
    // folders are enumerated in.
    write_tree_file(board("b") / "board.json", R"({"id":""})");
    const auto listed = list_custom_boards(roots);
    ASSERT_EQ(listed.size(), 1U);
    const records::BoardPackageEntry& entry = listed[0];
    EXPECT_EQ(entry.id, "xyz");
    EXPECT_EQ(entry.name, "Unknown Board");
    EXPECT_EQ(entry.icon, "\xF0\x9F\x93\xA6_DEBUG");
    EXPECT_EQ(entry.group, "Custom");
    EXPECT_FALSE(entry.usable);
    EXPECT_EQ(entry.availability_error, "板卡包缺少完整且可供运行时信任的质量报告，请重新导入并体检。");
    ASSERT_TRUE(entry.config_options);
    // Option 'b' has no label and shows its value instead; 'flash' has no label and shows its id,
    // and its non-array options become an empty list.
    EXPECT_EQ(
        json::write(json::Value(*entry.config_options)),
        R"([{"option":"cpu","option_label":"CPU","values":[{"value":"a","value_label":"Alpha"},)"
        R"({"selected":true,"value":"b","value_label":"b"}]},{"option":"flash","option_label":"flash","values":[]}])");
}

}  // namespace
}  // namespace zarn::app::boards::package
