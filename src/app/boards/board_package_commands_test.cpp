/*
 * Runs the board package commands by name against loopback servers and a temporary folder tree.
 * The fixture builds a small repository, its ZIP and the canned replies, then points the service
 * addresses in the environment at them. The tests follow a package from search through import to
 * removal and look at the folders after each stage. Error cases also check that no temporary file
 * stays behind and that an installed package survives a failed import.
 */
#include "app/boards/board_package_commands.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/boards/board_lookups.hpp"
#include "app/boards/package/board_package_fixture.hpp"
#include "app/boards/package/repository_packages.hpp"
#include "app/dispatch/test_context.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::CannedResponse;
using platform::http::testing::LoopbackServer;
using zarn::testing::read_file;
using zarn::testing::write_tree_file;

// A GitHub-style repository o/boards (default branch "main") with two board packages and a broken
// manifest, served on 127.0.0.1; raw files below "/raw", branch archives below "/codeload" in the
// archive host's form only.
class BoardPackageCommands : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    void SetUp() override {
        ZARN_REQUIRE_TOOL("python3");
        // Laid out like an installed arduino:avr core below the data root, which is also the
        // toolchain root here.
        fs::create_directories(temp / "data/packages/arduino/hardware/avr/1.8.7");
        fs::create_directories(temp / "tmp");
        package::testing::write_board_package(temp / "repo/alpha");
        write_tree_file(temp / "repo/zeta/board.json", R"({"name":"Zeta","fqbn_base":"acme:avr:zeta"})");
        package::testing::zip_board_package(temp / "repo", temp / "main.zip");
        // The manifest is served from the same text that goes into the ZIP, so the search and the
        // import describe one package.
        const std::string alpha = read_file(temp / "repo/alpha/board.json");
        // A path that is not listed gets a 404, which the error tests rely on. The tree names zeta
        // before alpha, so a result in name order cannot come from the listing alone. It also
        // holds a folder entry and a manifest that is no valid JSON. Zeta's raw manifest starts
        // with a UTF-8 byte order mark, which the search has to accept. The last entry answers
        // with status 200 but sends a page instead of an archive.
        server.emplace(std::map<std::string, CannedResponse>{
            {"/repos/o/boards", {200, R"({"default_branch":"main"})", ""}},
            {"/repos/o/boards/git/trees/main",
             {200,
              R"({"tree":[{"path":"zeta/board.json","type":"blob"},{"path":"alpha/board.json","type":"blob"},)"
              R"({"path":"broken/board.json","type":"blob"},{"path":"alpha","type":"tree"}]})",
              ""}},
            {"/raw/o/boards/main/alpha/board.json", {200, alpha, ""}},
            {"/raw/o/boards/main/zeta/board.json",
             {200, "\xEF\xBB\xBF" + read_file(temp / "repo/zeta/board.json"), ""}},
            {"/raw/o/boards/main/broken/board.json", {200, "{", ""}},
            {"/codeload/o/boards/zip/refs/heads/main", {200, read_file(temp / "main.zip"), ""}},
            {"/codeload/o/html/zip/refs/heads/main", {200, "<html>Not here</html>", ""}},
        });
        const std::string base = server->base_url();
        // The prefixes tell the hosts apart on one server: a request sent to the wrong one asks
        // for an unlisted path and fails with a 404.
        environment = {{"ZARN_GITHUB_WEB_BASE", base},
                       {"ZARN_GITHUB_API_BASE", base},
                       {"ZARN_GITHUB_ARCHIVE_BASE", base + "/codeload"},
                       {"ZARN_GITHUB_RAW_BASE", base + "/raw"},
                       {"ZARN_GITEE_BASE", "http://127.0.0.1:9"}};
        // The toolchain root is the data root, as start-up makes it.
        context.paths.toolchain_root = [this]() -> Result<fs::path> { return temp / "data"; };
    }

    // Goes through the command table and JSON text, so the name, the argument keys and the body
    // are tested together.
    dispatch::CommandOutcome call(std::string_view command, const json::Object& arguments) {
        return call_body(board_package_command_bodies(), command, json::write(json::Value(arguments)));
    }

    static json::Object url_arguments(const std::string& url) {
        json::Object arguments;
        arguments.set("url", url);
        return arguments;
    }

    // Optional because its replies are read from files that SetUp has to write first.
    std::optional<LoopbackServer> server;
};

TEST_F(BoardPackageCommands, RepositorySearchListsPackagesByNameAndATreeUrlImportsThatOne) {
    const auto found =
        call("search_board_packages_from_github", url_arguments(server->base_url() + "/o/boards"));
    ASSERT_TRUE(found) << found.error().as_string();
    const std::string base = server->base_url();
    // The broken manifest drops out without failing the search. The id comes from the manifest and
    // not from the folder: alpha holds zarn-uno. Zeta, which declares no id or description, gets
    // the id zeta and an empty description. The tree URLs are built on the web address, not on the
    // raw or API one, so they can be passed to the import.
    EXPECT_EQ(json::write(*found),
              R"([{"id":"zarn-uno","name":"Zarn Uno","description":"An Uno with a blinking helper",)"
              R"("fqbn_base":"arduino:avr:uno","subdir":"alpha","tree_url":")" +
                  base + R"(/o/boards/tree/main/alpha","source_repo_url":")" + base +
                  R"(/o/boards"},{"id":"zeta","name":"Zeta","description":"","fqbn_base":"acme:avr:zeta",)"
                  R"("subdir":"zeta","tree_url":")" +
                  base + R"(/o/boards/tree/main/zeta","source_repo_url":")" + base + R"(/o/boards"}])");

    const auto imported = call("import_board_from_github", url_arguments(base + "/o/boards/tree/main/alpha"));
    ASSERT_TRUE(imported) << imported.error().as_string();
    // The outcome is a JSON string whose text is itself JSON, hence the second parse.
    EXPECT_EQ(json::parse(imported->as_string()).value().as_object().find("id")->as_string(), "zarn-uno");
    // The package lies under its id, not under the repository folder name alpha.
    EXPECT_TRUE(fs::exists(temp / "desktop/Zarn/boards/zarn-uno/zarn.lock"));
    // The downloaded archive has to be gone once the import has ended.
    EXPECT_TRUE(fs::is_empty(temp / "tmp"));
    const auto listed = call("get_custom_boards_v2", {});
    ASSERT_TRUE(listed);
    // The archive also contains zeta, so a count of one shows that only the folder named by the
    // URL was installed.
    EXPECT_EQ(listed->as_array().size(), 1U);
}

TEST_F(BoardPackageCommands, AGiteeStyleRepositoryIsSearchedAndImportedOnItsOneHost) {
    // API, raw files and archive all lie below one base address here, unlike the four settings of
    // the GitHub form, and the default branch is master.
    LoopbackServer gitee(std::map<std::string, CannedResponse>{
        {"/api/v5/repos/o/boards", {200, R"({"default_branch":"master"})", ""}},
        {"/api/v5/repos/o/boards/git/trees/master",
         {200, R"({"tree":[{"path":"alpha/board.json","type":"blob"}]})", ""}},
        {"/o/boards/raw/master/alpha/board.json", {200, read_file(temp / "repo/alpha/board.json"), ""}},
        {"/o/boards/repository/archive/master.zip", {200, read_file(temp / "main.zip"), ""}},
    });
    // Replaces the address from SetUp, which does not lead to this server.
    environment["ZARN_GITEE_BASE"] = gitee.base_url();
    json::Object arguments = url_arguments(gitee.base_url() + "/o/boards");
    arguments.set("provider", "gitee");
    const auto found = call("search_board_packages_from_github", arguments);
    ASSERT_TRUE(found) << found.error().as_string();
    const json::Object& entry = found->as_array().at(0).as_object();
    EXPECT_EQ(*entry.find("tree_url"), json::Value(gitee.base_url() + "/o/boards/tree/master/alpha"));
    // The search result's own URL is imported, so a change to the form of these URLs in one
    // command but not in the other fails here.
    arguments.set("url", entry.find("tree_url")->as_string());
    const auto imported = call("import_board_from_github", arguments);
    ASSERT_TRUE(imported) << imported.error().as_string();
    EXPECT_TRUE(fs::exists(temp / "desktop/Zarn/boards/zarn-uno/zarn.lock"));
    EXPECT_TRUE(fs::is_empty(temp / "tmp"));
}

TEST_F(BoardPackageCommands, FailedDownloadsAndFoldersWithoutPackagesLeaveNoTemporaryFile) {
    const std::string base = server->base_url();
    // The URL of a ZIP is fetched as given: the message repeats it without an archive host or a
    // branch.
    EXPECT_EQ(
        call("import_board_from_github", url_arguments(base + "/o/none.zip")),
        std::unexpected(json::Value("Board package download failed: HTTP 404 (" + base + "/o/none.zip)")));
    // A repository without that branch, and one whose archive address answers with a page.
    EXPECT_EQ(call("import_board_from_github", url_arguments(base + "/o/boards/tree/dev")),
              std::unexpected(json::Value("Board package download failed: HTTP 404 (" + base +
                                          "/codeload/o/boards/zip/refs/heads/dev)")));
    // The status is 200, so only a look at the content can tell that this is no archive.
    EXPECT_EQ(call("import_board_from_github", url_arguments(base + "/o/html/tree/main")),
              std::unexpected(json::Value("Board package download is not a ZIP archive (" + base +
                                          "/codeload/o/html/zip/refs/heads/main)")));
    // Blanks alone count as an empty URL.
    EXPECT_EQ(call("import_board_from_github", url_arguments("  ")),
              std::unexpected(json::Value("Cloud repository URL is empty")));
    // The repository has manifests, but none below docs, so the folder in the URL limits the
    // search.
    EXPECT_EQ(call("search_board_packages_from_github", url_arguments(base + "/o/boards/tree/main/docs")),
              std::unexpected(json::Value("No board package found in repository (board.json not found).")));
    EXPECT_TRUE(fs::is_empty(temp / "tmp"));
    // The boards folder may be missing or be there without content; both mean that nothing was
    // installed.
    EXPECT_FALSE(fs::exists(temp / "desktop/Zarn/boards") && !fs::is_empty(temp / "desktop/Zarn/boards"));

    // Without a folder, of two top-level packages the first in byte order is taken, whatever the
    // file system lists first.
    const auto whole = call("import_board_from_github", url_arguments(base + "/o/boards/tree/main"));
    ASSERT_TRUE(whole) << whole.error().as_string();
    // This id belongs to the package in alpha, which sorts before zeta.
    EXPECT_EQ(json::parse(whole->as_string()).value().as_object().find("id")->as_string(), "zarn-uno");
}

TEST_F(BoardPackageCommands, AServerThatNeverAnswersEndsEachRequestAtTheTimeLimitAndKeepsTheOldInstallation) {
    const std::string base = server->base_url();
    // Puts a working installation in place first, so that the failures below have something they
    // could damage.
    ASSERT_TRUE(call("import_board_from_github", url_arguments(base + "/o/boards/tree/main/alpha")));
    // Kept to compare with the lock file after all the failed imports.
    const std::string lock = read_file(temp / "desktop/Zarn/boards/zarn-uno/zarn.lock");
    const std::string limit(package::k_repository_time_limit_variable);

    // Zero lies just below the allowed range of 1 to 86400 and is refused instead of being taken
    // as no limit.
    environment[limit] = "0";
    EXPECT_EQ(call("import_board_from_github", url_arguments(base + "/o/boards/tree/main/alpha")),
              std::unexpected(json::Value(limit + " must be a whole number of seconds from 1 to 86400")));

    // The smallest allowed limit, since each case below has to wait for at least one request to
    // run out.
    environment[limit] = "1";
    // Reads each request of the repository and never answers.
    CannedResponse nothing;
    nothing.silent = true;
    // Lists the same paths as the fixture's server, so a request is received and then left
    // hanging; an unlisted path would not test the time limit.
    const LoopbackServer silent(std::map<std::string, CannedResponse>{
        {"/repos/o/boards/git/trees/main", nothing},
        {"/repos/o/boards", nothing},
        {"/raw/o/boards/main/alpha/board.json", nothing},
        {"/raw/o/boards/main/zeta/board.json", nothing},
        {"/raw/o/boards/main/broken/board.json", nothing},
        {"/codeload/o/boards/zip/refs/heads/main", nothing},
    });
    // One request that must run into the limit. Only the host named here is silent while the
    // others go on answering, so the start of the error shows which step was waiting.
    struct Case {
        std::string command;
        std::string silent_host;  // the address setting that leads to the silent server
        std::string url;
        std::string error_start;
    };
    // A URL with a branch skips the question for the default branch, so the same silent API host
    // gives the tree error in the first case and the repository error in the fourth. With silent
    // raw files the tree is still read, but each manifest times out, and the search reports that
    // none was valid.
    const Case cases[] = {
        {"search_board_packages_from_github", "ZARN_GITHUB_API_BASE", base + "/o/boards/tree/main",
         "Failed to query cloud repository tree: error sending request for url ("},
        {"search_board_packages_from_github", "ZARN_GITHUB_RAW_BASE", base + "/o/boards/tree/main",
         "Found board.json files, but failed to parse valid board manifests."},
        {"import_board_from_github", "ZARN_GITHUB_ARCHIVE_BASE", base + "/o/boards/tree/main/alpha",
         "Failed to download board package zip: error sending request for url ("},
        // A front page asks for the default branch first.
        {"search_board_packages_from_github", "ZARN_GITHUB_API_BASE", base + "/o/boards",
         "Failed to query GitHub repository: error sending request for url ("},
        {"import_board_from_github", "ZARN_GITHUB_API_BASE", base + "/o/boards",
         "Failed to query GitHub repository: error sending request for url ("},
    };
    for (const Case& each : cases) {
        // Kept and put back after the call, so that the next case again has a single silent host.
        const std::string kept = environment[each.silent_host];
        // The raw and archive settings carry a path prefix in SetUp, and the silent server's paths
        // expect the same one.
        environment[each.silent_host] =
            silent.base_url() + (each.silent_host == "ZARN_GITHUB_RAW_BASE"       ? "/raw"
                                 : each.silent_host == "ZARN_GITHUB_ARCHIVE_BASE" ? "/codeload"
                                                                                  : "");
        const auto outcome = call(each.command, url_arguments(each.url));
        environment[each.silent_host] = kept;
        ASSERT_FALSE(outcome) << each.command << " " << each.silent_host;
        // Only the start is compared, because the rest holds the request's URL with a port that
        // changes from run to run.
        EXPECT_TRUE(outcome.error().as_string().starts_with(each.error_start)) << outcome.error().as_string();
    }
    EXPECT_TRUE(fs::is_empty(temp / "tmp"));
    // The failed import of the same package must not have touched the lock file of the old
    // installation.
    EXPECT_EQ(read_file(temp / "desktop/Zarn/boards/zarn-uno/zarn.lock"), lock);
    std::vector<std::string> installed;
    for (const auto& entry : fs::directory_iterator(temp / "desktop/Zarn/boards")) {
        installed.push_back(entry.path().filename().string());
    }
    // The exact list also rules out a half-unpacked folder left next to the installed package.
    EXPECT_EQ(installed, std::vector<std::string>{"zarn-uno"});
}

TEST_F(BoardPackageCommands, UninstallRemovesAnImportedBoardAndSaysWhatItCleaned) {
    json::Object path;
    package::testing::zip_board_package(temp / "repo/alpha", temp / "alpha.zip");
    // This import reads a local archive, so no server takes part in it.
    path.set("path", (temp / "alpha.zip").string());
    ASSERT_TRUE(call("import_board", path));
    // Target resolution learns the package's board and forgets it with the package.
    EXPECT_EQ(resolve_target_board(context, "zarn-uno").value_or("?"), "arduino:avr:uno");
    json::Object board;
    board.set("boardId", "zarn-uno");
    const auto removed = call("uninstall_board", board);
    ASSERT_TRUE(removed) << removed.error().as_string();
    const std::string text = removed->as_string();
    // Only the beginning and the end are fixed; a warning about the synchronisation may stand
    // between them.
    EXPECT_TRUE(text.starts_with(
        "Removed board package 'zarn-uno'.\nRemoved board-package libraries for 'zarn-uno'.\n"))
        << text;
    // No target was learned for this board, and the line is still written, with a count of 0.
    EXPECT_TRUE(text.ends_with("Removed 0 learned compile target(s) for 'arduino:avr:uno'.")) << text;
    EXPECT_FALSE(fs::exists(temp / "desktop/Zarn/boards/zarn-uno"));
    EXPECT_FALSE(fs::exists(temp / "data/board-package-libraries/zarn-uno"));
    // If the removal did not clear the caches, the FQBN learned above would still be returned
    // here.
    EXPECT_NE(resolve_target_board(context, "zarn-uno").value_or("?"), "arduino:avr:uno");
    json::Object deleted;
    deleted.set("id", "zarn-uno");
    // delete_board insists on an installed package, so a second removal is an error and not a
    // silent success.
    EXPECT_EQ(call("delete_board", deleted),
              std::unexpected(json::Value("Board package 'zarn-uno' was not found.")));

    // A new import of the id is resolved from what it declares now.
    write_tree_file(temp / "repo/alpha/board.json",
                    package::testing::board_json().replace(
                        package::testing::board_json().find("arduino:avr:uno"), 15, "arduino:avr:nano"));
    // The archive is built anew so that the import reads the changed manifest.
    fs::remove(temp / "alpha.zip");
    package::testing::zip_board_package(temp / "repo/alpha", temp / "alpha.zip");
    ASSERT_TRUE(call("import_board", path));
    // The import has to clear the caches as well: neither the old FQBN nor the lookup made while
    // the package was gone may answer now.
    EXPECT_EQ(resolve_target_board(context, "zarn-uno").value_or("?"), "arduino:avr:nano");

    // Settings that cannot be read keep the learned targets, but the package is removed all the same.
    write_tree_file(temp / "data/state/compile_accel.json", "{");
    // The unreadable settings fail only in the cleanup that follows the removal, so the command
    // still succeeds and the failure is one line of its text.
    const auto warned = call("uninstall_board", board);
    ASSERT_TRUE(warned) << warned.error().as_string();
    EXPECT_NE(
        warned->as_string().find("Warning: learned compile target cleanup for 'arduino:avr:nano' failed: "),
        std::string::npos)
        << warned->as_string();
    EXPECT_FALSE(fs::exists(temp / "desktop/Zarn/boards/zarn-uno"));

    // A settings file swapped for a link stops the deletion before anything is removed.
    ASSERT_TRUE(call("import_board", path));
    // The link can only be created once the file of that name is gone.
    fs::remove(temp / "data/state/compile_accel.json");
    // The target is never created, so the link dangles; the check has to notice the link itself
    // and not what it leads to.
    fs::create_symlink(temp / "elsewhere.json", temp / "data/state/compile_accel.json");
    EXPECT_EQ(call("uninstall_board", board),
              std::unexpected(json::Value("Compiler settings file must not be a symlink or reparse point.")));
    // Shows that the settings check comes before the removal and not after it.
    EXPECT_TRUE(fs::exists(temp / "desktop/Zarn/boards/zarn-uno"));
    board.set("boardId", "my.board");
    // The link is still in place, yet the error is about the id: the id is checked first. A dot is
    // enough to make it invalid.
    EXPECT_EQ(call("uninstall_board", board), std::unexpected(json::Value("Invalid board package ID.")));
}

}  // namespace
}  // namespace zarn::app::boards
