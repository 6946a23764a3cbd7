/*
 * Runs block-package migrations through their commands against real files in a temporary folder,
 * then compares the trees and bytes left on disk. The fixture builds ZIP packages, a project file
 * and the rewrite evidence a page would send; a test feeds them to prepare and takes the token
 * from its preview to commit or cancel. Refused and cancelled runs are checked for leftovers as
 * well as for their message. The last test kills a real commit half-way with ptrace and lets the
 * startup recovery repair the result.
 */
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/block_packages/migration_commands.hpp"
#include "app/block_packages/migration_commit.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/libraries/library_commands.hpp"
#include "app/projects/state_stores/checkpoint_store.hpp"
#include "app/quality/block_packages/block_library_fixture.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::block_packages {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::write_tree_file;

// One step from 1.0.0 to 1.1.0 that renames a block type. The tests also hash this exact text to
// check the manifest digest in the preview.
constexpr std::string_view k_plan =
    R"({"schema_version":1,"package_id":"acme.leds","migrations":[{"id":"rename-led","from":"1.0.0","to":"1.1.0",)"
    R"("operations":[{"op":"renameBlockType","from":"led_on_0","to":"led_set_0"}]}]})";

// The page's workspace before and after the plan renamed the block type.
const std::string k_workspace_before = R"({"blocks":{"blocks":[{"type":"led_on_0"}]}})";
// The same workspace with only the block type changed, which is what the step "rename-led" stands
// for.
const std::string k_workspace_after = R"({"blocks":{"blocks":[{"type":"led_set_0"}]}})";

// Every file below `root` with its bytes, by relative path.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    // Directories are listed too, with "<dir>" in place of bytes, so a leftover empty folder makes
    // two trees differ.
    std::map<std::string, std::string> files;
    // A missing root gives the same empty map as an empty folder, so comparing with an empty map
    // accepts either.
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        files[relative] = entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
    }
    return files;
}

// The paths below fix the layout the tests inspect: transactions under "desktop", installed
// packages under "data" and the project under "work", all inside the temporary folder.
class BlockPackageMigration : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    fs::path migrations() const { return temp / "desktop" / k_migrations_folder; }
    // The folder name is the scope that the board "arduino:avr:uno" passed to prepare ends up in.
    fs::path scope() const { return temp / "data/libraries/arduino_avr_uno"; }
    fs::path project() const { return temp / "work/blink.zarn"; }

    // A ZIP of the fixture package at `version` (with the migration plan past 1.0.0).
    fs::path package_zip(std::string_view version, std::string_view top = "acme-leds/") {
        // For 1.1.0 this is "src/1.1.0/acme-leds/", while the archive is made from "src/1.1.0", so
        // library.json sits one level down in the ZIP. An empty `top` would put it at the root.
        const fs::path folder = temp / "src" / std::string(version) / std::string(top);
        quality::testing::write_block_library(folder);
        // Written after the fixture's files so that this id and version are the ones in the
        // package.
        write_tree_file(folder / "library.json",
                        R"({"id":"acme.leds","name":"Acme LEDs","version":")" + std::string(version) +
                            R"(","description":"LED blocks","author":{"name":"Acme"}})");
        if (version != "1.0.0") {
            write_tree_file(folder / "zarn-migrations.json", k_plan);
        }
        return zip_of(temp / "src" / std::string(version), temp / ("acme-" + std::string(version) + ".zip"));
    }

    // A ZIP of what `folder` holds, made by Python's own archiver.
    fs::path zip_of(const fs::path& folder, const fs::path& zip) {
        // Changing into the folder first keeps the archive's names relative. The shell's * skips
        // top-level names that begin with a dot.
        const auto result =
            run_command("cd '" + folder.string() + "' && python3 -m zipfile -c '" + zip.string() + "' *");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return zip;
    }

    // `packages` is spliced in just before the closing brace, so it has to start with its own
    // comma. The "xml" member is a string that itself holds JSON.
    void write_project(std::string_view packages = "") {
        write_tree_file(project(), R"({"name":"blink","board":"arduino:avr:uno","xml":"{\"blocks\":{}}")" +
                                       std::string(packages) + "}");
    }

    dispatch::CommandOutcome call(std::string_view command, json::Value arguments) {
        // Picks the command table by name: "get_all_libraries" contains "libraries", whereas the
        // migration commands say "library" and go to the other table.
        const dispatch::CommandBodies& bodies = command.find("libraries") != std::string_view::npos
                                                    ? libraries::command_bodies()
                                                    : migration_command_bodies();
        return call_body(bodies, command, json::write(arguments));
    }

    dispatch::CommandOutcome prepare(const fs::path& package) {
        json::Object input;
        input.set("path", package.string());
        input.set("board", "arduino:avr:uno");
        input.set("boardPackageId", nullptr);
        input.set("projectPath", project().string());
        json::Object arguments;
        arguments.set("input", std::move(input));
        return call("prepare_block_library_migration", std::move(arguments));
    }

    // Without a second argument the command receives a default value as its project, the case of a
    // commit that carries no rewrite.
    dispatch::CommandOutcome commit(const std::string& token, json::Value project_rewrite = {}) {
        json::Object input;
        input.set("token", token);
        input.set("project", std::move(project_rewrite));
        json::Object arguments;
        arguments.set("input", std::move(input));
        return call("commit_prepared_block_library_migration", std::move(arguments));
    }

    dispatch::CommandOutcome cancel(const std::string& token) {
        json::Object arguments;
        arguments.set("token", token);
        return call("cancel_prepared_block_library_migration", std::move(arguments));
    }

    // An absent member and a null one both read as "null". Other values come back as JSON text, so
    // an expected string has to include its quotes.
    std::string member_text(const json::Value& value, std::string_view key) {
        const json::Value* found = value.as_object().find(key);
        return found == nullptr || found->is_null() ? "null" : json::write(*found);
    }

    // Installs 1.0.0 and records it in the project, as a save after opening it would.
    void install_first_version() {
        // Returns void because the ASSERT macros need that. A failure here only leaves this
        // helper; the calling test goes on.
        write_project();
        const auto preview = prepare(package_zip("1.0.0"));
        ASSERT_TRUE(preview) << preview.error().as_string();
        const std::string token = preview->as_object().find("token")->as_string();
        ASSERT_TRUE(commit(token));
        // The project must name the digest of the content really installed, so it is taken from
        // the preview and not written by hand.
        const std::string hash = preview->as_object().find("toContentSha256")->as_string();
        write_project(
            R"(,"zarn_block_packages":{"schema_version":1,"packages":{"acme.leds":{"version":"1.0.0",)"
            R"("content_sha256":")" +
            hash + R"("}}})");
    }

    // The page's side of an upgrade: a checkpoint of the workspace before, and the rewrite evidence.
    json::Value project_rewrite(const std::string& before, const std::string& after,
                                std::string_view step = "rename-led") {
        // Every call stores a real checkpoint holding `before`, so the evidence can be matched
        // with a file on disk. The tests get a refusable variant by altering one part of the
        // returned value.
        const auto checkpoint =
            projects::state_stores::create_project_checkpoint_file(temp / "desktop/project-checkpoints-v1",
                                                                   {.project_path = project().string(),
                                                                    .reason = "before_package_migration",
                                                                    .workspace_json = before,
                                                                    .code = "",
                                                                    .board = "arduino:avr:uno",
                                                                    .board_package_id = "",
                                                                    .options = "{}",
                                                                    .build_target = std::nullopt},
                                                                   std::chrono::system_clock::now());
        // EXPECT and not ASSERT, since this function returns a value; the id falls back to an
        // empty string if the checkpoint failed.
        EXPECT_TRUE(checkpoint) << checkpoint.error().message;
        json::Object rewrite;
        rewrite.set("workspaceBeforeJson", before);
        rewrite.set("workspaceAfterJson", after);
        rewrite.set("workspaceBeforeSha256", hash::sha256_hex(before));
        rewrite.set("workspaceAfterSha256", hash::sha256_hex(after));
        rewrite.set("checkpointId", checkpoint ? checkpoint->id : "");
        rewrite.set("stepIds", json::Array{json::Value(step)});
        return rewrite;
    }
};

TEST_F(BlockPackageMigration, NewInstallCommitsIntoTheBoardScopeAndACancelLeavesNothing) {
    write_project();
    const auto preview = prepare(package_zip("1.0.0"));
    ASSERT_TRUE(preview) << preview.error().as_string();
    EXPECT_EQ(member_text(*preview, "operation"), R"("new-install")");
    EXPECT_EQ(member_text(*preview, "requiresProjectMigration"), "false");
    for (std::string_view absent : {"installedFromVersion", "projectFromVersion", "migrationManifest"}) {
        EXPECT_EQ(member_text(*preview, absent), "null") << absent;
    }
    // The preview carries the digest of the project's bytes as they are on disk, the value that a
    // later change to the file is noticed by.
    EXPECT_EQ(member_text(*preview, "projectDiskSha256"), '"' + hash::sha256_hex(read_file(project())) + '"');
    const std::string token = preview->as_object().find("token")->as_string();
    EXPECT_TRUE(fs::exists(migrations() / token / "transaction.json"));
    // The transaction outlives the command, but the lock does not: it is released between prepare
    // and commit.
    EXPECT_FALSE(fs::exists(migrations() / ".transaction.lock"));

    const auto committed = commit(token);
    ASSERT_TRUE(committed) << committed.error().as_string();
    // The whole answer is compared as text, so the order of its members is part of the
    // expectation.
    EXPECT_EQ(
        json::write(*committed),
        R"({"status":"committed","packageId":"acme.leds","packageVersion":"1.0.0","packageContentSha256":)" +
            member_text(*preview, "toContentSha256") +
            R"(,"packageActivated":true,"projectMigrated":false,"projectDiskSha256":null})");
    EXPECT_NE(
        read_file(scope() / "acme.leds/.zarn-user-installed.json").find("\"local-migration-transaction\""),
        std::string::npos);
    json::Object listing;
    listing.set("board", "arduino:avr:uno");
    const auto libraries = call("get_all_libraries", std::move(listing));
    ASSERT_TRUE(libraries);
    EXPECT_NE(json::write(*libraries).find("declarative-safe"), std::string::npos) << json::write(*libraries);

    // The same package again is "identical"; declining it removes everything it staged.
    const auto again = prepare(temp / "acme-1.0.0.zip");
    ASSERT_TRUE(again) << again.error().as_string();
    EXPECT_EQ(member_text(*again, "operation"), R"("identical")");
    EXPECT_TRUE(cancel(again->as_object().find("token")->as_string()));
    EXPECT_EQ(tree_of(migrations()), (std::map<std::string, std::string>{}));
    // Only the installed package may remain in the scope; a staged folder would be a second entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(scope()), fs::directory_iterator()), 1);
    // The second cancel finds no metadata any more. rfind from position 0 tests for a prefix,
    // because the system's own error text follows it.
    EXPECT_EQ(cancel(again->as_object().find("token")->as_string())
                  .error()
                  .as_string()
                  .rfind("Cannot inspect migration transaction metadata: ", 0),
              0u);
}

TEST_F(BlockPackageMigration, UpgradeRewritesTheProjectOnlyWithItsEvidence) {
    install_first_version();
    const auto preview = prepare(package_zip("1.1.0"));
    ASSERT_TRUE(preview) << preview.error().as_string();
    EXPECT_EQ(member_text(*preview, "operation"), R"("upgrade")");
    EXPECT_EQ(member_text(*preview, "migrationManifestSha256"), '"' + hash::sha256_hex(k_plan) + '"');
    const std::string token = preview->as_object().find("token")->as_string();
    // Taken after prepare, so the comparisons below show what a refused commit changed and nothing
    // else.
    const auto old_package = tree_of(scope() / "acme.leds");
    const std::string old_project = read_file(project());

    // Refusals that leave the package, the project and the prepared transaction as they were.
    struct Case {
        std::string name;
        json::Value rewrite;
        std::string message;
    };
    // The payload is untouched but its "after" digest belongs to "{}", so the two disagree.
    json::Value wrong_hash = project_rewrite(k_workspace_before, k_workspace_after);
    wrong_hash.as_object().set("workspaceAfterSha256", hash::sha256_hex("{}"));
    // Text and digest are changed together, so the hash check passes and only the stored
    // checkpoint, which still holds the original workspace, can expose the difference.
    json::Value other_checkpoint = project_rewrite(k_workspace_before, k_workspace_after);
    other_checkpoint.as_object().set("workspaceBeforeJson", R"({"blocks":{}})");
    other_checkpoint.as_object().set("workspaceBeforeSha256", hash::sha256_hex(R"({"blocks":{}})"));
    const Case cases[] = {
        {"no rewrite", json::Value(),
         "Migration commit requires the previewed workspace and a safety checkpoint"},
        {"unknown step", project_rewrite(k_workspace_before, k_workspace_after, "other"),
         "Migration step 'other' is not present in the prepared manifest"},
        {"hash", wrong_hash, "Migration workspace hash evidence does not match its payload"},
        {"checkpoint", other_checkpoint,
         "Migration checkpoint does not prove the exact pre-migration workspace"},
    };
    // One token serves all the rows, which works only if a refused commit leaves the prepared
    // transaction usable.
    for (const Case& row : cases) {
        EXPECT_EQ(commit(token, row.rewrite).error().as_string(), row.message) << row.name;
        EXPECT_EQ(tree_of(scope() / "acme.leds"), old_package) << row.name;
        EXPECT_EQ(read_file(project()), old_project) << row.name;
    }
    json::Value too_large = project_rewrite(k_workspace_before, k_workspace_after);
    // Two braces around 8388608 spaces make 8388610 bytes, two more than 8 MiB. The digest is left
    // stale, so the size has to be refused before the hashes are compared.
    too_large.as_object().set("workspaceAfterJson", "{" + std::string(8388608, ' ') + "}");
    EXPECT_EQ(commit(token, too_large).error().as_string(),
              "Migrated workspace exceeds the 8 MiB migration limit");
    // One digit short of 32, so validation refuses it by length before any folder is looked up.
    EXPECT_EQ(cancel(std::string(31, 'a')).error().as_string(), "Invalid block package migration token");
    EXPECT_FALSE(fs::exists(migrations() / ".transaction.lock"));
    // A trailing space leaves the JSON's meaning alone but changes the file's digest: the check is
    // on bytes, not on content.
    write_tree_file(project(), old_project + " ");
    EXPECT_EQ(commit(token, project_rewrite(k_workspace_before, k_workspace_after)).error().as_string(),
              "Project changed on disk after migration preview; package and project were not modified");
    // With the original bytes back, the same token must still commit.
    write_tree_file(project(), old_project);

    const auto committed = commit(token, project_rewrite(k_workspace_before, k_workspace_after));
    ASSERT_TRUE(committed) << committed.error().as_string();
    EXPECT_EQ(member_text(*committed, "projectMigrated"), "true");
    const std::string migrated = read_file(project());
    // The digest in the answer has to match the file now on disk, not the one seen at the preview.
    EXPECT_EQ(member_text(*committed, "projectDiskSha256"), '"' + hash::sha256_hex(migrated) + '"');
    const json::Value document = json::parse(migrated).value();
    EXPECT_EQ(document.as_object().find("xml")->as_string(), k_workspace_after);
    const json::Value& entry = *document.as_object()
                                    .find("zarn_block_packages")
                                    ->as_object()
                                    .find("packages")
                                    ->as_object()
                                    .find("acme.leds");
    EXPECT_EQ(member_text(entry, "version"), R"("1.1.0")");
    EXPECT_EQ(member_text(entry, "content_sha256"), member_text(*preview, "toContentSha256"));
    EXPECT_EQ(member_text(*entry.as_object().find("migration"), "step_ids"), R"(["rename-led"])");
    EXPECT_NE(read_file(scope() / "acme.leds/library.json").find("1.1.0"), std::string::npos);
    EXPECT_EQ(tree_of(migrations()), (std::map<std::string, std::string>{}));
    // The migrated project stands alone in its folder, so the temporary copy and the backup are
    // gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(project().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(BlockPackageMigration, RefusedPackagesLeaveNoTransactionBehind) {
    write_project();
    // Two top-level folders, each with a library, make the archive ambiguous: neither may be
    // chosen silently.
    const fs::path two_roots = temp / "two";
    quality::testing::write_block_library(two_roots / "a");
    quality::testing::write_block_library(two_roots / "b");
    const fs::path board = temp / "board";
    quality::testing::write_block_library(board);
    // The library itself is kept complete; the added board.json is what turns it into a board
    // package.
    write_tree_file(board / "board.json", "{}");
    write_tree_file(temp / "gated/library.json", R"({"id":"acme.leds","version":"1.0.0"})");
    // The upper-case name shows that the manifest's file name is matched by case.
    write_tree_file(temp / "LIBRARY.JSON", "{}");
    const std::pair<fs::path, std::string> cases[] = {
        {zip_of(two_roots, temp / "two.zip"),
         "Library archive must contain exactly one root or top-level library.json (found 2)"},
        {zip_of(board, temp / "board.zip"), "Board packages must be installed from Board Manager"},
        {temp / "LIBRARY.JSON", "Select the package's standard library.json manifest"},
        {temp / "package.tar", "Block package migration preparation accepts only ZIP or library.json"},
    };
    for (const auto& [package, message] : cases) {
        EXPECT_EQ(prepare(package).error().as_string(), message) << package;
    }
    // Checked for refusal only, without fixing the message.
    EXPECT_FALSE(prepare(temp / "gated/library.json"));
    // Holds after all the refusals together, so a single leftover from any of them fails the test.
    EXPECT_EQ(tree_of(migrations()), (std::map<std::string, std::string>{}));
    EXPECT_EQ(tree_of(scope()), (std::map<std::string, std::string>{}));
}

TEST_F(BlockPackageMigration, TheLockExcludesALiveHolderOnlyAndADamagedCommitIsSetAside) {
    write_project();
    {
        // An flock belongs to the open file, not the process, so a second open in this same
        // process is refused just as another process would be. The block's end releases the guard
        // before the next part.
        const auto held = acquire_migration_lock(migrations());
        ASSERT_TRUE(held);
        EXPECT_EQ(prepare(package_zip("1.0.0")).error().as_string(),
                  "Another block package migration transaction is active");
    }
    // A lock file whose holder died: nobody holds its flock any more.
    write_tree_file(migrations() / ".transaction.lock", "2026-01-01T00:00:00+00:00\n");
    // The leftover file exists but carries no flock, so prepare takes it over. The ZIP is the one
    // built by the refused attempt above.
    ASSERT_TRUE(prepare(temp / "acme-1.0.0.zip"));

    // Both transactions get the same broken metadata and differ only in the marker, so the marker
    // alone decides how the recovery treats them.
    const std::string committed(32, 'a');
    const std::string prepared(32, 'b');
    write_tree_file(migrations() / committed / "transaction.json", "{");
    write_tree_file(migrations() / committed / "state-committed", "");
    write_tree_file(migrations() / prepared / "transaction.json", "{");
    // Takes out what was logged so far, so that the lines gathered below come from the recovery.
    testing::LogCapture::installed().take();
    ASSERT_TRUE(recover_block_package_migrations_at_startup(context.paths));
    // The committed one is renamed with its marker inside, while the one without a marker stays
    // where it was and is only reported.
    EXPECT_TRUE(fs::exists(migrations() / (".unreadable-" + committed) / "state-committed"));
    EXPECT_TRUE(fs::exists(migrations() / prepared / "transaction.json"));
    std::string lines;
    for (const auto& record : testing::LogCapture::installed().take()) {
        lines += testing::level_target_and_message(record) + "\n";
    }
    EXPECT_NE(
        lines.find("[WARN] corvane_lib::block_package_migration_tx: Cannot inspect block package migration " +
                   prepared + ": Migration transaction metadata is damaged: "),
        std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Committed block package migration " + committed), std::string::npos) << lines;
}

// Runs the commit in a child that is killed at its `rename_after`-th rename, after the "committing"
// marker is on disk.
void commit_killed_at_rename(const fs::path& migrations_root, const fs::path& data_root,
                             const fs::path& desktop_root,
                             const CommitPreparedBlockLibraryMigrationInput& input, int rename_after) {
    // The child asks to be traced and stops itself, which gives the parent time to set its options
    // before the commit starts. It ends with _exit so that it does not run the test program's own
    // shutdown.
    const pid_t child = ::fork();
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        (void)commit_prepared_migration(migrations_root, data_root, desktop_root, input);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int renames = 0;
    // System call stops come in pairs, one on entry and one on return. This flag tells them apart,
    // starting with an entry.
    bool entering = true;
    while (true) {
        // Runs the child to its next stop. The last argument is null, so a signal that caused a
        // stop is not passed on to it.
        ASSERT_EQ(::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_FALSE(WIFEXITED(status)) << "the commit ended before its rename " << rename_after;
        // PTRACE_O_TRACESYSGOOD adds 0x80 to SIGTRAP at system call stops: 5 + 128 = 133. Other
        // stops are skipped without flipping the flag, or entry and return would be swapped from
        // then on.
        if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            continue;
        }
        user_regs_struct registers{};
        ::ptrace(PTRACE_GETREGS, child, nullptr, &registers);
        // On x86-64 orig_rax keeps the number of the system call, whereas rax is overwritten by
        // its result.
        const auto call = static_cast<long>(registers.orig_rax);
        // Counts on entry only, and in any of the three forms the C library may use. Killing at
        // entry means that this rename has not happened: with 4, three renames are done and the
        // fourth is not.
        if (entering && (call == SYS_rename || call == SYS_renameat || call == SYS_renameat2) &&
            ++renames == rename_after) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return;
        }
        entering = !entering;
    }
}

TEST_F(BlockPackageMigration, ACommitKilledWhileCommittingIsRolledBackAtTheNextStart) {
    install_first_version();
    const auto preview = prepare(package_zip("1.1.0"));
    ASSERT_TRUE(preview) << preview.error().as_string();
    const std::string token = preview->as_object().find("token")->as_string();
    const json::Value rewrite = project_rewrite(k_workspace_before, k_workspace_after);
    // Both snapshots are taken after prepare and before the commit, so they are exactly what the
    // rollback has to restore.
    const auto package_before = tree_of(scope() / "acme.leds");
    const auto project_folder_before = tree_of(project().parent_path());

    // Killed after the package moved and the project was preserved, before the migrated copy landed.
    CommitPreparedBlockLibraryMigrationInput input{
        token, json::from_value<CommitProjectPackageMigrationInput>(rewrite).value()};
    commit_killed_at_rename(migrations(), temp / "data", temp / "desktop", input, 4);
    // Proves that the kill hit the intended moment: the marker is there and the project's name is
    // vacant. Without this a commit stopped too early would pass the checks below for nothing.
    ASSERT_TRUE(fs::exists(migrations() / token / "state-committing"));
    ASSERT_FALSE(fs::exists(project()));

    ASSERT_TRUE(recover_block_package_migrations_at_startup(context.paths));
    // The package and the project must both return byte for byte, since restoring only one would
    // leave them out of step.
    EXPECT_EQ(tree_of(scope() / "acme.leds"), package_before);
    EXPECT_EQ(tree_of(project().parent_path()), project_folder_before);
    EXPECT_EQ(tree_of(migrations()), (std::map<std::string, std::string>{}));
    // Neither the staged package nor the backup may stay beside the restored one.
    EXPECT_EQ(std::distance(fs::directory_iterator(scope()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zarn::app::block_packages
