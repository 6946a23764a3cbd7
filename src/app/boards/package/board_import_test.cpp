/*
 * Runs whole imports against temporary roots and judges them by the answer text and by what is on
 * disk afterwards. The fixture writes a package tree, zips it and imports it; the tests then
 * compare the exact folder names under the boards root and the library root, which also exposes
 * forgotten extraction, staging or backup folders. One test calls replace_installed_board
 * directly, to reach a failure in the middle of the swap.
 */
#include "app/boards/package/board_import.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/boards/package/board_package_fixture.hpp"
#include "app/boards/package/board_store.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/leftovers/leftover_sweep.hpp"
#include "app/quality/report/report_file.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards::package {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// A missing or unreadable folder gives an empty list, so "nothing left behind" also holds when the
// folder was never created. Sorted, because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// Gives each test its own roots in a fresh temporary folder, so one test's installed board cannot
// be seen by another.
class BoardImport : public ::testing::Test {
protected:
    void SetUp() override {
        ZARN_REQUIRE_TOOL("python3");
        // An installed core of the version the tests rely on: without it the import would still
        // succeed, but the checks that expect "usable" to be true would fail.
        fs::create_directories(roots.data_root / "packages/arduino/hardware/avr/1.8.7");
    }

    // The counter goes up once per call and names both the tree and the archive, "src-1" with
    // "package-1.zip", so a test can build several archives without mixing their files.
    fs::path archive_of(const std::string& board = testing::board_json(), std::string_view recipe = "plain",
                        const std::string& library_id = "ZarnBlink") {
        const fs::path folder = temp / ("src-" + std::to_string(++m_count));
        testing::write_board_package(folder, board, library_id);
        const fs::path archive = temp / ("package-" + std::to_string(m_count) + ".zip");
        testing::zip_board_package(folder, archive, recipe);
        return archive;
    }

    // Folds both outcomes into one string: a success is a JSON object and starts with "{", a
    // failure starts with "error: ". Tests that just need success look at the first character.
    std::string import(const fs::path& archive) {
        auto result = import_board_archive({boards_root(), roots.data_root}, archive, std::nullopt);
        return result ? *result : "error: " + result.error().message;
    }

    fs::path boards_root() const { return boards_root_of(roots); }
    fs::path board() const { return boards_root() / std::string(testing::k_board_id); }
    fs::path libraries() const {
        return roots.data_root / "board-package-libraries" / std::string(testing::k_board_id);
    }

    // Must stay above `roots`, which is initialised from it.
    TempDir temp;
    quality::BoardPackageRoots roots{temp / "desktop", temp / "data"};

private:
    int m_count = 0;
};

// What a library install or a board import killed on its way leaves is removed at the next start;
// the installed board, its libraries and a folder of another name stay.
TEST_F(BoardImport, TheStagingFoldersOfKilledInstallsAreRemovedAtStart) {
    // A real installation comes first, so the sweep has something it must spare.
    const std::string answer = import(archive_of());
    ASSERT_TRUE(json::parse(answer)) << answer;
    const std::string unique = "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
    const fs::path scope = roots.data_root / "libraries" / "user";
    // Names as an import or install would choose them, under the boards root, the package
    // libraries and the user libraries. They are made by hand and no owner object holds them, as
    // after a killed process.
    const std::vector<fs::path> left = {
        boards_root() / ("_temp_" + unique),
        roots.data_root / "board-package-libraries" / (".zarn-staging-" + unique),
        scope / (".zarn-staging-" + unique), scope / ("_temp_" + unique)};
    for (const fs::path& folder : left) {
        // Each folder gets a nested file, so the sweep has to remove filled trees and not just
        // empty folders.
        write_tree_file(folder / "x" / "half.h", "int half;\n");
    }
    write_tree_file(scope / "Kept" / "library.properties", "name=Kept\n");
    // Shares the "_temp_" start but has no uuid after it, so it must be taken for the user's own
    // folder.
    write_tree_file(scope / "_temp_notes" / "a.txt", "mine\n");

    leftovers::sweep_leftovers({.data_root = roots.data_root,
                                .desktop_data_root = roots.desktop_data_root,
                                .boards_root = boards_root(),
                                .temp_root = temp / "run",
                                .toolchain_root = temp / "toolchain"});
    for (const fs::path& folder : left) {
        EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    EXPECT_TRUE(fs::exists(scope / "Kept" / "library.properties"));
    EXPECT_TRUE(fs::exists(scope / "_temp_notes" / "a.txt"));
    EXPECT_TRUE(fs::exists(board() / "board.json"));
    EXPECT_TRUE(fs::is_directory(libraries()));
}

TEST_F(BoardImport, ZipInstallsWithAPassedReportAPassportAndItsLibraryAndListsUsable) {
    const std::string answer = import(archive_of());
    const auto result = json::parse(answer);
    ASSERT_TRUE(result) << answer;
    const json::Object& object = result->as_object();
    EXPECT_EQ(object.find("id")->as_string(), testing::k_board_id);
    EXPECT_EQ(object.find("usable")->as_bool(), true);
    EXPECT_EQ(object.find("fqbn_base")->as_string(), "arduino:avr:uno");
    // The key is left out, not set to null, when the manifest has no resource graph.
    EXPECT_EQ(object.find("resource_graph"), nullptr);
    const std::string status = object.find("quality_report")->as_object().find("status")->as_string();
    EXPECT_TRUE(status == "passed" || status == "passed_with_warnings") << answer;

    // Report and passport in the board folder, the library (with its own report) beside the boards.
    const auto report = quality::read_quality_report(board());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->package_id, testing::k_board_id);
    const auto stored = passport::read_board_passport(board());
    ASSERT_TRUE(stored) << stored.error().message;
    // Compared as JSON text, so the stored passport has to match the returned one in every member.
    EXPECT_EQ(json::write(passport::board_passport_to_value(*stored)), json::write(*object.find("passport")));
    // The library was moved to the package libraries folder, not copied there.
    EXPECT_FALSE(fs::exists(board() / "libraries/ZarnBlink"));
    EXPECT_EQ(read_file(libraries() / "ZarnBlink/src/ZarnBlink.h"),
              "#pragma once\n#define ZARN_BLINK_MS 250\n");
    EXPECT_TRUE(quality::read_quality_report(libraries() / "ZarnBlink").has_value());
    // The exact list matters: a remaining "_temp_" or backup folder would show up as a second
    // name.
    EXPECT_EQ(names_in(boards_root()), std::vector<std::string>{std::string(testing::k_board_id)});
    EXPECT_EQ(names_in(roots.data_root / "board-package-libraries"),
              std::vector<std::string>{std::string(testing::k_board_id)});

    std::vector<records::BoardPackageEntry> listed = list_custom_boards(roots);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_TRUE(listed[0].usable) << listed[0].availability_error.value_or("");
    EXPECT_EQ(listed[0].group, "avr");
    ASSERT_TRUE(listed[0].passport);

    // One changed byte in the installed package revokes its certification.
    write_tree_file(board() / "icon.png", "\x89PNG\r\n\x1a\t");
    // Listed again without another import: the change must be noticed from the files, although
    // report and passport in the folder still say what the import wrote.
    listed = list_custom_boards(roots);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_FALSE(listed[0].usable);
    EXPECT_EQ(listed[0].availability_error,
              "板卡包质量认证失败、已过期或内容哈希发生变化，请重新导入并体检。");
}

// Three imports of one id: the first installs, the second replaces it, the third is refused and
// must leave the second in place.
TEST_F(BoardImport, ReimportReplacesTheBoardAndAFailedOneLeavesItIntact) {
    ASSERT_EQ(import(archive_of()).substr(0, 1), "{");
    // The extra member marks the second version, so finding it in the installed board.json proves
    // the replacement.
    const std::string newer = testing::board_json(testing::k_board_id, R"(,"custom_note":"v2")");
    ASSERT_EQ(import(archive_of(newer)).substr(0, 1), "{");
    EXPECT_NE(read_file(board() / "board.json").find("custom_note"), std::string::npos);
    const std::string before = read_file(board() / "board.json");

    // A broken bundled library fails the second import after extraction: nothing moves.
    const std::string refused = import(archive_of(testing::board_json(), "plain", "../x"));
    EXPECT_TRUE(refused.starts_with("error: Package quality gate rejected the import (")) << refused;
    EXPECT_EQ(read_file(board() / "board.json"), before);
    EXPECT_TRUE(fs::exists(libraries() / "ZarnBlink/src/ZarnBlink.h"));
    // Also shows that the backups made by the successful second import are gone.
    EXPECT_EQ(names_in(boards_root()), std::vector<std::string>{std::string(testing::k_board_id)});
    EXPECT_EQ(names_in(roots.data_root / "board-package-libraries"),
              std::vector<std::string>{std::string(testing::k_board_id)});
}

TEST_F(BoardImport, ImportsOfOneIdTakeTurnsAndLeaveOneInstallation) {
    // Built before the threads start, because archive_of changes the fixture's counter; the
    // threads share just the finished file.
    const fs::path archive = archive_of();
    // Sized up front, so each thread writes to its own element and no reference is moved by a
    // growing vector.
    std::vector<std::string> answers(4);
    {
        // The block ends before the answers are read: destroying a jthread joins it, so all four
        // imports are finished by then.
        std::vector<std::jthread> imports;
        for (std::string& answer : answers) {
            imports.emplace_back([&] { answer = import(archive).substr(0, 1); });
        }
    }
    // Every import has to succeed, the later ones by replacing the board of the one before; a mix
    // of their renames would show as an error or an extra folder.
    EXPECT_EQ(answers, std::vector<std::string>(4, "{"));
    EXPECT_EQ(names_in(boards_root()), std::vector<std::string>{std::string(testing::k_board_id)});
    EXPECT_EQ(names_in(roots.data_root / "board-package-libraries"),
              std::vector<std::string>{std::string(testing::k_board_id)});
    EXPECT_EQ(list_custom_boards(roots).at(0).usable, true);
}

TEST_F(BoardImport, AFailedLibraryActivationPutsTheOldBoardAndLibrariesBack) {
    write_tree_file(board() / "board.json", "old board");
    write_tree_file(libraries() / "Old/library.json", "old library");
    // Placed inside the boards root so that its activation is a plain rename and succeeds.
    write_tree_file(boards_root() / "staged/board.json", "new board");
    // The staging path does not exist, so the first three renames work and the fourth fails: both
    // old folders are set aside and the new board is already in place when the rollback starts.
    const auto replaced =
        replace_installed_board(boards_root() / "staged", board(), temp / "no-such-staging", libraries());
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().message.starts_with("Failed to activate bundled board libraries: "))
        << replaced.error().message;
    EXPECT_EQ(read_file(board() / "board.json"), "old board");
    EXPECT_EQ(read_file(libraries() / "Old/library.json"), "old library");
    // Just the board id is left: "staged" was renamed into place and removed by the rollback, and
    // the backup took its old name again.
    EXPECT_EQ(names_in(boards_root()), std::vector<std::string>{std::string(testing::k_board_id)});
    EXPECT_EQ(names_in(roots.data_root / "board-package-libraries"),
              std::vector<std::string>{std::string(testing::k_board_id)});
}

TEST_F(BoardImport, HostileArchivesAndManifestsAreRefusedAndLeaveNothingBehind) {
    // The rows fail at different stages. Texts without "Extraction failed: " about paths, links or
    // entries come from the archive check, before any folder exists; "lying_size" passes that
    // check and fails while extracting; the quality gate rows fail on the extracted files, when
    // there is already a folder to clean up.
    const struct {
        std::string board;
        std::string recipe;
        std::string library_id;
        std::string text;  // the start of the refusal
    } cases[] = {
        {testing::board_json(), "traversal", "ZarnBlink", "error: Package archive contains unsafe path: "},
        {testing::board_json(), "absolute", "ZarnBlink", "error: Package archive contains unsafe path: "},
        {testing::board_json(), "link", "ZarnBlink",
         "error: Package archive contains a symbolic link: pkg/link"},
        {testing::board_json(), "case_twins", "ZarnBlink",
         "error: Package archive contains duplicate path: "},
        {testing::board_json(), "entries", "ZarnBlink", "error: Package archive has too many entries: "},
        {testing::board_json(), "lying_size", "ZarnBlink", "error: Extraction failed: "},
        {testing::board_json("my.board"), "plain", "ZarnBlink",
         "error: Package quality gate rejected the import ("},
        {R"({"schema_version":1.0)" + testing::board_json().substr(18), "plain", "ZarnBlink",
         "error: Package quality gate rejected the import ("},
        {testing::board_json(), "plain", "../x", "error: Package quality gate rejected the import ("},
    };
    write_tree_file(temp / "not.zip", "plain text");
    EXPECT_EQ(import(temp / "not.zip"),
              "error: Invalid zip archive: " + (temp / "not.zip").string() + " is not a ZIP archive");
    for (const auto& row : cases) {
        const std::string answer = import(archive_of(row.board, row.recipe, row.library_id));
        // Just the start is compared, since the rest names paths or counts that depend on the
        // archive.
        EXPECT_TRUE(answer.starts_with(row.text)) << row.recipe << " " << row.board << "\n" << answer;
        // No row installs anything, so both roots must be empty after each one, not just at the
        // end.
        EXPECT_TRUE(names_in(boards_root()).empty()) << row.recipe << " " << answer;
        EXPECT_TRUE(names_in(roots.data_root / "board-package-libraries").empty()) << row.recipe;
    }
}

// Each case stops in the search for the package folder, which looks at file names alone; that is
// why "{}" is enough as content.
TEST_F(BoardImport, PackageFolderIsFoundAtTheRootInTopLevelFoldersOrDeeperAndNeverGuessed) {
    const auto import_tree = [&](const std::vector<std::pair<std::string, std::string>>& files,
                                 const std::optional<std::string>& hint = std::nullopt) {
        const fs::path folder = temp / "tree";
        // Tree and archive keep one name for all cases, so both are removed first; files of an
        // earlier case would otherwise be found by the next search.
        fs::remove_all(folder);
        for (const auto& [path, content] : files) {
            write_tree_file(folder / path, content);
        }
        const fs::path archive = temp / "tree.zip";
        fs::remove(archive);
        testing::zip_board_package(folder, archive);
        auto result = import_board_archive({boards_root(), roots.data_root}, archive, hint);
        return result ? std::string("ok") : result.error().message;
    };
    // The two boards lie two levels down, where a choice is refused; directly in the top level the
    // first by name would be taken.
    EXPECT_EQ(
        import_tree({{"x/a/board.json", "{}"}, {"x/b/board.json", "{}"}, {"note.txt", ""}}),
        "Multiple board packages found in repository. Please use a GitHub /tree/<branch>/<subdir> URL.");
    EXPECT_EQ(
        import_tree({{"lib/library.json", "{}"}, {"note.txt", ""}}),
        "Detected library package(s) (library.json). Please import via Library Manager, not Board Manager.");
    // Six folders deep puts board.json at level 7, one past the walk's limit of 6, so it is
    // reported as not found.
    EXPECT_EQ(import_tree({{"note.txt", ""}, {"d1/d2/d3/d4/d5/d6/board.json", "{}"}}),
              "Invalid board package: 'board.json' not found at root or in top-level folder.");
    // With a hint the same library gets a different text than in the search above, because the
    // named folder is checked by itself.
    EXPECT_EQ(import_tree({{"lib/library.json", "{}"}}, "lib"),
              "Selected subdir is a library package (library.json). Please import it from Library Manager.");
    EXPECT_EQ(import_tree({{"lib/x.txt", ""}}, "lib"),
              "Board package subdir not found or missing board.json: lib");
    EXPECT_TRUE(names_in(boards_root()).empty());
}

}  // namespace
}  // namespace zarn::app::boards::package
