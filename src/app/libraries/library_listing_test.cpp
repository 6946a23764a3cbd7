/*
 * Runs library install, import, listing and deletion against real folders below a temporary
 * directory. Sources are written as small library trees, packed into ZIPs by python3 where an
 * archive is needed, and handed to the install or import call. The outcome is then read back
 * through the listing, the marker files and the folders on disk. Refusals are pinned by their
 * exact message in nearly every case, so rewording an error breaks these tests. State builds up
 * within a test, so the order of its steps matters.
 */
#include "app/libraries/library_listing.hpp"

#include <gtest/gtest.h>

#include "app/libraries/library_packages.hpp"
#include "app/quality/block_packages/block_library_fixture.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::libraries {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// A ZIP of the files `folder` holds, with their paths relative to it.
fs::path zip_of(const fs::path& folder, const fs::path& zip) {
    // The shell changes into `folder` first so that entry names come out relative to it, which
    // means `zip` has to be an absolute path. Both paths sit in single quotes and must not contain
    // one. Only files are written, so the archive has no entries for folders.
    const auto result = run_command("cd '" + folder.string() +
                                    "' && python3 -c \"import os,sys,zipfile\n"
                                    "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                    "for d,_,fs in sorted(os.walk('.')):\n"
                                    "  for f in sorted(fs): z.write(os.path.join(d,f))\" '" +
                                    zip.string() + "'");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns a path.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return zip;
}

// A ZIP of the given names and contents; `link` marks every entry as a symbolic link.
fs::path hostile_zip(const fs::path& zip, std::string_view entries, bool link = false) {
    // `entries` is pasted into the script as a Python list of (name, data) pairs. It must use
    // single quotes only, since a double quote would end the shell argument. Building each ZipInfo
    // by hand keeps a name such as '../../evil.txt' as written. For links, system 3 means Unix and
    // the upper 16 bits of the attributes hold the file mode: 0o120777 is a symbolic link with
    // permissions 777, and the entry's data is its target.
    const auto result = run_command(
        "python3 -c \"import sys,zipfile\n"
        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
        "for name,data in " +
        std::string(entries) +
        ":\n"
        "  i=zipfile.ZipInfo(name)\n" +
        (link ? "  i.create_system=3\n  i.external_attr=0o120777<<16\n" : "") + "  z.writestr(i,data)\" '" +
        zip.string() + "'");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return zip;
}

// The JSON is joined without escaping, so arguments must not need any. `extra` goes in before the
// closing brace and has to bring its own leading comma, as in `,"architectures":"esp32"`. The
// header is named after the id, not after the folder or the display name.
void write_library(const fs::path& folder, std::string_view id, std::string_view name,
                   std::string_view version, std::string_view extra = "") {
    write_tree_file(folder / "library.json", "{\"id\":\"" + std::string(id) + "\",\"name\":\"" +
                                                 std::string(name) + "\",\"version\":\"" +
                                                 std::string(version) + "\"" + std::string(extra) + "}");
    write_tree_file(folder / "src" / (std::string(id) + ".h"), "#pragma once\n");
}

// gtest builds a new fixture for each test, so every test starts with its own `temp` and no
// installed libraries.
class LibraryStore : public ::testing::Test {
protected:
    void SetUp() override { ZARN_REQUIRE_TOOL("python3"); }
    // The desktop root comes first and the data root second. `libraries()` must stay the
    // "libraries" folder of the second, or the listing would not find what the tests put there.
    quality::BoardPackageRoots roots() const { return {temp / "desktop", temp / "data"}; }
    fs::path libraries() const { return temp / "data/libraries"; }

    // Turns each entry into one row, such as "Blinker 1.1.0 Board user", where the last word
    // appears only for user-installed libraries. Rows keep the order of the listing, so comparing
    // them also checks the sorting.
    std::vector<std::string> listed(const std::optional<std::string>& board) {
        std::vector<std::string> rows;
        for (const auto& entry : list_libraries_for_board(roots(), board, std::nullopt).value()) {
            rows.push_back(entry.name + " " + entry.version + " " + entry.location +
                           (entry.user_installed ? " user" : ""));
        }
        return rows;
    }

    // Looks only at direct children of `folder`, which must exist because the iterator throws
    // otherwise.
    std::vector<std::string> leftovers(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("_temp_") || name.starts_with(".zarn-backup-")) {
                names.push_back(name);
            }
        }
        return names;
    }

    TempDir temp;
};

TEST_F(LibraryStore, InstallsIntoTheBoardScopeReplacesAndLists) {
    write_library(temp / "pkg/Blinker", "Blinker", "Blinker", "1.0.0");
    const fs::path zip = zip_of(temp / "pkg", temp / "blinker.zip");
    // The blanks around the board are trimmed, the menu option "cpu=x" is dropped and each ':'
    // becomes '_'.
    const std::string scope =
        resolve_library_install_scope(roots(), " arduino:avr:uno:cpu=x ", std::nullopt).value();
    EXPECT_EQ(scope, "arduino_avr_uno");
    ASSERT_EQ(install_library_package(zip, scope, std::nullopt, PackageSource::registry, libraries()).value(),
              "Blinker");
    const fs::path installed = libraries() / "arduino_avr_uno/Blinker";
    // The comparison is byte for byte, so key order, the two-space indent and the missing final
    // newline all count.
    EXPECT_EQ(read_file(installed / ".zarn-user-installed.json"),
              "{\n  \"installed_by\": \"zarn-library-manager\",\n  \"schema_version\": 1,\n  \"source\": "
              "\"registry\"\n}");
    EXPECT_TRUE(fs::is_regular_file(installed / ".zarn-quality-report.json"));

    // Rewrites the same source folder with a higher version. The second install must replace the
    // first, which the single 1.1.0 row below proves.
    write_library(temp / "pkg/Blinker", "Blinker", "Blinker", "1.1.0");
    ASSERT_TRUE(install_library_package(zip_of(temp / "pkg", temp / "blinker2.zip"), scope, std::nullopt,
                                        PackageSource::registry, libraries()));
    EXPECT_TRUE(leftovers(libraries() / scope).empty());
    EXPECT_EQ(listed("arduino:avr:uno"), std::vector<std::string>{"Blinker 1.1.0 Board user"});
    // Without a board, a library that sits in a board's scope is not visible.
    EXPECT_TRUE(listed(std::nullopt).empty());
}

TEST_F(LibraryStore, RefusesHostilePackagesAndKeepsTheOldLibrary) {
    // Here the manifest lies at the root of the archive, while the Blinker package has it one
    // folder down; both layouts install.
    write_library(temp / "good", "Keep", "Keep", "1.0.0");
    ASSERT_TRUE(install_library_package(zip_of(temp / "good", temp / "good.zip"), "arduino_avr_uno",
                                        std::nullopt, PackageSource::registry, libraries()));
    // It reuses the id "Keep" with a higher version, so a wrongly accepted package would show up
    // in the final listing.
    write_library(temp / "board_beside", "Keep", "Keep", "2.0.0");
    write_tree_file(temp / "board_beside/board.json", "{}");
    write_library(temp / "dash_id", "-x", "Dash", "1.0.0");
    // Only the id is at fault here: a file name starting with '-' is refused before the gate reads it.
    fs::rename(temp / "dash_id/src/-x.h", temp / "dash_id/src/Dash.h");
    write_tree_file(temp / "no_manifest/src/a.h", "int a;");
    write_tree_file(temp / "garbage.zip", "PK\x03\x04 then garbage");
    // Each row breaks one rule. The row with scope "arduino_avr_uno.x" reuses the archive that has
    // just installed, so only the scope can cause the refusal. The last row's two names differ
    // only in letter case and still count as duplicates; the error names the later one.
    const struct {
        fs::path zip;
        std::string scope;
        std::string error;
    } cases[] = {
        {zip_of(temp / "board_beside", temp / "board.zip"), "arduino_avr_uno",
         "Detected board package contents (board.json + libraries). Please install from Board Manager."},
        {zip_of(temp / "dash_id", temp / "dash.zip"), "arduino_avr_uno",
         "Package quality gate rejected the import (1 error):\n[invalid-package-id] Package id '-x' must "
         "start with "
         "an ASCII letter or digit and contain only letters, digits, '.', '_' or '-'."},
        {zip_of(temp / "no_manifest", temp / "none.zip"), "arduino_avr_uno",
         "Invalid library package: 'library.json' not found at root or in top-level folder."},
        {temp / "good.zip", "arduino_avr_uno.x", "Library install scope contains unsafe characters"},
        {hostile_zip(temp / "up.zip", R"([('Keep/library.json','{}'),('../../evil.txt','x')])"),
         "arduino_avr_uno", "Package archive contains unsafe path: ../../evil.txt"},
        {hostile_zip(temp / "link.zip", R"([('Keep/library.json','/etc/passwd')])", true), "arduino_avr_uno",
         "Package archive contains a symbolic link: Keep/library.json"},
        {hostile_zip(temp / "twins.zip", R"([('Keep/library.json','{}'),('keep/Library.json','{}')])"),
         "arduino_avr_uno", "Package archive contains duplicate path: keep/Library.json"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.zip.string());
        const auto installed =
            install_library_package(row.zip, row.scope, std::nullopt, PackageSource::registry, libraries());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message, row.error);
    }
    // Kept out of the table because only the refusal is checked, not its text.
    EXPECT_FALSE(install_library_package(temp / "garbage.zip", "arduino_avr_uno", std::nullopt,
                                         PackageSource::registry, libraries()));
    EXPECT_TRUE(leftovers(libraries() / "arduino_avr_uno").empty());
    // '../../evil.txt' would land here if unpacked from a folder inside the scope, and one level
    // higher if unpacked from the scope folder itself.
    EXPECT_FALSE(fs::exists(libraries() / "evil.txt"));
    EXPECT_FALSE(fs::exists(temp / "data/evil.txt"));
    EXPECT_EQ(listed("arduino:avr:uno"), std::vector<std::string>{"Keep 1.0.0 Board user"});
}

TEST_F(LibraryStore, ListingPrefersTheBoardScopeFiltersArchitecturesAndComparesVersionsAsNumbers) {
    // The board's own "servo" 1.1.0 wins over the global "Servo" 1.2.0: ids match in any letter
    // case, and scope counts before version.
    write_library(libraries() / "Servo", "Servo", "Servo", "1.2.0");
    write_library(libraries() / "arduino_avr_uno/servo", "servo", "servo", "1.1.0");
    // Two folders and ids share the name "Motor", and only the newer is listed. Compared as text,
    // "1.9.0" would beat "1.10.0".
    write_library(libraries() / "Motor_a", "Motor_a", "Motor", "1.9.0");
    write_library(libraries() / "Motor_b", "Motor_b", "Motor", "1.10.0");
    write_library(libraries() / "EspOnly", "EspOnly", "EspOnly", "1.0.0", R"(,"architectures":"esp32")");
    write_tree_file(libraries() / "notes/readme.txt", "not a library");
    // An install's staging and backup copies are hidden folders, not libraries.
    write_library(libraries() / ".zarn-staging-1", "Staged", "Staged", "9.0.0");
    write_library(libraries() / "arduino_avr_uno/.zarn-backup-servo-1", "servo", "servo", "0.9.0");
    EXPECT_EQ(listed("arduino:avr:uno"),
              (std::vector<std::string>{"Motor 1.10.0 Global", "servo 1.1.0 Board"}));
    // This board has no scope folder, so the global Servo shows again. Libraries that name no
    // architecture appear for both boards.
    EXPECT_EQ(
        listed("esp32:esp32:dev"),
        (std::vector<std::string>{"EspOnly 1.0.0 Global", "Motor 1.10.0 Global", "Servo 1.2.0 Global"}));
    // The board's architecture is compared trimmed and in any letter case.
    EXPECT_EQ(
        listed(" ESP32:ESP32:dev "),
        (std::vector<std::string>{"EspOnly 1.0.0 Global", "Motor 1.10.0 Global", "Servo 1.2.0 Global"}));
    // A board that is given but does not parse is an error, unlike `std::nullopt`, which lists
    // without a board.
    EXPECT_EQ(list_libraries_for_board(roots(), std::string(""), std::nullopt).error().message,
              "Invalid board scope '': expected package:architecture:board with optional FQBN menu options.");
}

TEST_F(LibraryStore, DeletesOnlyMarkedLibrariesInsideTheManagedRoots) {
    write_library(temp / "pkg/Gone", "Gone", "Gone", "1.0.0");
    ASSERT_TRUE(install_library_package(zip_of(temp / "pkg", temp / "gone.zip"), "arduino_avr_uno",
                                        std::nullopt, PackageSource::registry, libraries()));
    // Written directly rather than installed, so it carries no user-installed marker.
    write_library(libraries() / "arduino_avr_uno/Shipped", "Shipped", "Shipped", "1.0.0");
    write_library(temp / "outside/Mine", "Mine", "Mine", "1.0.0");
    // The marker is present here, so the refusal below can only come from the location.
    write_tree_file(temp / "outside/Mine/.zarn-user-installed.json", "{}");
    fs::create_directory_symlink(temp / "outside/Mine", libraries() / "arduino_avr_uno/Linked");
    const auto remove = [&](std::string id, std::optional<std::string> path) {
        const auto outcome = delete_library(roots(), id, "arduino:avr:uno", path);
        return outcome ? *outcome : outcome.error().message;
    };
    EXPECT_EQ(remove("x", (temp / "outside/Mine").string()),
              "Refusing to delete library outside managed roots");
    // The link itself lies inside the managed roots, but its target decides.
    EXPECT_EQ(remove("x", (libraries() / "arduino_avr_uno/Linked").string()),
              "Refusing to delete library outside managed roots");
    EXPECT_EQ(remove("x", libraries().string()),
              "This library belongs to the board or system and is protected");
    EXPECT_EQ(remove("x", (libraries() / "arduino_avr_uno/Shipped").string()),
              "This library belongs to the board or system and is protected");
    EXPECT_EQ(remove("x", (libraries() / "arduino_avr_uno/Shipped/library.json").string()),
              "Library not found");
    // A blank path counts as not given, so the id is used and checked.
    for (const std::string id : {"my.lib", "../x", "a\\b"}) {
        EXPECT_EQ(remove(id, "  "), "Invalid library ID");
    }
    EXPECT_EQ(remove("Gone", std::nullopt), "Deleted");
    EXPECT_EQ(remove("Gone", std::nullopt), "Library not found");
    // Checked last, so it covers every refused call above, including the one through the link.
    EXPECT_TRUE(fs::exists(temp / "outside/Mine/library.json"));
    EXPECT_TRUE(fs::exists(libraries() / "arduino_avr_uno/Shipped/library.json"));
}

TEST_F(LibraryStore, ImportsABlockLibraryFolderByItsManifest) {
    const fs::path source = temp / "leds";
    quality::testing::write_block_library(source);
    // Folds success and failure into one string: the package id or the error message.
    const auto import = [&](const fs::path& path) {
        const auto imported = import_library_package(roots(), path, "arduino:avr:uno", std::nullopt);
        return imported ? *imported : imported.error().message;
    };
    const std::string id = import(source / "library.json");
    ASSERT_EQ(id, std::string(quality::testing::k_fixture_package_id));
    const fs::path installed = libraries() / "arduino_avr_uno" / id;
    EXPECT_NE(read_file(installed / ".zarn-user-installed.json").find("\"local\""), std::string::npos);
    EXPECT_TRUE(leftovers(libraries() / "arduino_avr_uno").empty());

    write_tree_file(temp / "plain/library.json", R"({"id":"Plain","name":"Plain"})");
    EXPECT_EQ(import(temp / "plain/library.json"),
              "Local block library import requires zarn-blocks.json next to library.json.");
    // The library is the one that imported above; only the choice of file differs.
    EXPECT_EQ(import(source / "zarn-blocks.json"),
              "Local library import must select the standard library.json manifest.");
}

}  // namespace
}  // namespace zarn::app::libraries
