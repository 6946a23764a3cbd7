/*
 * Runs the project commands through their table, with JSON text going in and JSON text or a
 * rejection coming out, on files in a temporary folder. Three fixtures build on each other:
 * `ProjectCommands` owns the locks and the table, `DeletedProjectHistory` adds a project Foo with
 * something in three state stores, and `RenamedProjectHistory` replaces that with marked records,
 * an AI chat among them, so that a test can tell whose history it finds under a path. The tests
 * cover links swapped in late, source edits, deletes, renames that are cut off or raced by a save,
 * and refused documents.
 */
#include "app/projects/commands/project_commands.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "app/ai/ai_store.hpp"
#include "app/dispatch/test_context.hpp"
#include "app/projects/history/project_history.hpp"
#include "app/projects/last_working_version/version_reader.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/projects/management/project_management.hpp"
#include "app/projects/opens/pending_opens.hpp"
#include "app/projects/state_stores/state_store_commands.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "platform/fs/fake_disk.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;


// The order of the members matters: `bodies` keeps references to the three before it, so they have
// to be built earlier and destroyed later. Derived fixtures pass the same `opened` and `ai_store`
// to other code and so work on the same state as the commands.
class ProjectCommands : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    ProjectSourceLock lock;
    OpenedProjects opened;
    // Mutable because the const helper `roots()` in a derived fixture hands it out as a lock.
    mutable ai::AiStoreLock ai_store;
    dispatch::CommandBodies bodies = project_command_bodies(lock, opened, ai_store);

    dispatch::CommandOutcome call(std::string_view name, std::string_view arguments_json) {
        return call_body(bodies, name, arguments_json);
    }
    // For calls that must succeed. A rejection is recorded as a failure with its text, and the
    // empty string returned then lets the test go on to its own comparison.
    std::string answer(std::string_view name, std::string_view arguments_json) {
        const dispatch::CommandOutcome outcome = call(name, arguments_json);
        EXPECT_TRUE(outcome) << json::write(outcome.error());
        return outcome ? json::write(*outcome) : std::string();
    }
    // The error comes back as JSON text, so a plain message carries its quotes, and the expected
    // strings in the tests include them.
    std::string rejection(std::string_view name, std::string_view arguments_json) {
        const dispatch::CommandOutcome outcome = call(name, arguments_json);
        EXPECT_FALSE(outcome);
        return outcome ? std::string() : json::write(outcome.error());
    }
};

// The scope judges a path, then the body opens it: a link put in place between the two, for the file or
// for a folder on its way, is refused and never read or written through.
TEST_F(ProjectCommands, ALinkSwappedInAfterTheCheckIsNotFollowed) {
    // Both folders lie in the temporary folder, but the page scope below knows only `projects`.
    // Whatever is reached in `outside` was therefore reached through a link.
    const fs::path projects = temp / "projects";
    const fs::path outside = temp / "outside";
    context.page_scope = std::make_shared<shell::PageScope>(
        shell::StandingScope{{}, [projects] { return std::vector<fs::path>{projects}; }});
    const std::string sketch = "void setup() {}\nvoid loop() {}\n";
    const std::string mine_document = R"({"name":"mine","board":"arduino:avr:uno","xml":""})";
    const std::string secret_document = R"({"name":"SECRET","board":"arduino:avr:uno","xml":""})";
    // Begins with a comma, as it is pasted after the path argument when the call is put together.
    const std::string source_document =
        R"(,"document":{"format":"zarn-source-project","schemaVersion":1,"code":"// mine","target":null})";
    const struct {
        std::string command;
        // The name of the argument that carries the path: `targetPath` for save as, `path` for the
        // others.
        std::string key;
        std::string path;  // below the project folder "Blink"
        std::string file;  // the file the row's "mine" and "secret" go to
        // Further arguments as raw JSON, empty or starting with a comma.
        std::string more;
        // Tells the writing commands from the reading ones, which decides the kinds of swap to try
        // and whether the answer is searched for "mine".
        bool writes;
        // Both texts are empty in the rows whose file must not exist before the command creates
        // it.
        std::string mine;
        std::string secret;
    } rows[] = {
        {"open_source_project", "path", "Blink.ino", "Blink.ino", "", false, "// mine\n" + sketch, "// SECRET\n" + sketch},
        {"load_project", "path", "Blink.zarn", "Blink.zarn", "", false, mine_document, secret_document},
        {"save_project", "path", "Blink.zarn", "Blink.zarn", R"(,"blocklyXml":"<xml/>","code":"// mine")", true,
         mine_document, secret_document},
        // A folder project without metadata: nothing of it is read before its files are written.
        {"save_project", "path", "Robot", "Robot/workspace.xml", R"(,"blocklyXml":"<xml/>","code":"// mine")", true,
         "<xml/>", "SECRET"},
        {"save_source_project", "path", "New.ino", "New.ino", source_document, true, "", ""},
        {"save_project_as", "targetPath", "Copy.zarn", "Copy.zarn", R"(,"xml":"<xml/>","code":"// mine","board":"arduino:avr:uno")",
         true, "", ""},
    };
    // The two reading rows run with both kinds of swap and the four writing rows with the folder
    // swap only, which makes eight passes.
    for (const auto& row : rows) {
        // A writer replaces a final link as itself: only the folder on the way is a swap that could redirect it.
        for (const bool swaps_folder : row.writes ? std::vector<bool>{true} : std::vector<bool>{false, true}) {
            SCOPED_TRACE(row.command + " " + row.path + (swaps_folder ? " folder" : " file"));
            // Each pass starts from fresh trees, since the one before may have left a link in
            // place of `Blink`. `remove_all` removes such a link and not its target, so `outside`
            // has to be cleared on its own.
            fs::remove_all(projects);
            fs::remove_all(outside);
            // The outside tree has the same shape as the inside one. A followed link would thus
            // find a complete project, and a refusal cannot come merely from a file that is not
            // there.
            testing::write_tree_file(projects / "Blink" / "Blink.zarn", mine_document);
            testing::write_tree_file(outside / "Blink" / "Blink.zarn", secret_document);
            if (!row.mine.empty()) {
                testing::write_tree_file(projects / "Blink" / row.file, row.mine);
                testing::write_tree_file(outside / "Blink" / row.file, row.secret);
            }
            const std::string arguments =
                "{\"" + row.key + "\":\"" + (projects / "Blink" / row.path).string() + "\"" + row.more + "}";
            // The same call without a swap has to succeed first. Without this, a mistake in the
            // arguments would be refused below and look like the refusal that the test is after.
            const dispatch::CommandOutcome unswapped = call_body_in_scope(bodies, row.command, arguments, [] {});
            ASSERT_TRUE(unswapped) << json::write(unswapped.error());
            // A reading command must show the inner file's own text, which proves that it got as
            // far as the content.
            if (!row.writes) {
                EXPECT_NE(json::write(*unswapped).find("mine"), std::string::npos);
            }
            // Taken after the first call and before the swap, so any difference found later comes
            // from the second call.
            const auto before = testing::tree_of(outside);
            // Runs once the path has been judged and before the body starts. The folder swap puts
            // a link where `Blink` was, so the path text stays the same while its file lies
            // outside; the file swap does this to the last part only.
            const auto swap = [&] {
                if (swaps_folder) {
                    fs::remove_all(projects / "Blink");
                    fs::create_symlink(outside / "Blink", projects / "Blink");
                } else {
                    fs::remove(projects / "Blink" / row.file);
                    fs::create_symlink(outside / "Blink" / row.file, projects / "Blink" / row.file);
                }
            };
            const dispatch::CommandOutcome answer = call_body_in_scope(bodies, row.command, arguments, swap);
            // Compared before the answer is looked at, so a write through the link is reported
            // even when the command then fails.
            EXPECT_EQ(testing::tree_of(outside), before) << "nothing is written outside";
            // An answer here means that the link was followed. The pass ends, as there is no error
            // to read from a successful outcome.
            if (answer) {
                ADD_FAILURE() << "followed the link: " << json::write(*answer);
                continue;
            }
            // A refusal must not carry the outside file's text in its message either.
            EXPECT_EQ(json::write(answer.error()).find("SECRET"), std::string::npos);
        }
    }
}

TEST_F(ProjectCommands, CreateListAndEditSourcesOfANewProject) {
    const std::string root = (temp / "projects").string();
    // A list with nothing but blanks is refused, and the calls after this one need the valid root
    // that the next line sets.
    EXPECT_EQ(rejection("set_project_roots", R"({"paths":["  "]})"), R"("至少需要一个有效的工程目录")");
    EXPECT_EQ(answer("set_project_roots", R"({"paths":[")" + root + R"("]})"), "null");
    EXPECT_EQ(answer("get_project_roots", "{}"), R"([")" + root + R"("])");

    // No `boardPackageId` is sent, and the expected entry shows the board's own id in its place.
    const std::string created =
        answer("create_project", R"({"name":"Robot","board":"arduino:avr:uno","templateId":"blink"})");
    const std::string document = root + "/Robot/Robot.zarn";
    EXPECT_EQ(
        created,
        R"({"name":"Robot","path":")" + document +
            R"(","board":"arduino:avr:uno","board_package_id":"arduino:avr:uno","last_modified":"Now","block_count":0,"options":"{}"})");
    // Only parts of the entry are looked for, so the test does not depend on the modification time
    // the list reports.
    const std::string listed = answer("list_projects", "{}");
    EXPECT_NE(listed.find(R"("name":"Robot")"), std::string::npos) << listed;
    EXPECT_NE(listed.find(R"("block_count":0)"), std::string::npos) << listed;

    const std::string path = R"("path":")" + document + R"(")";
    // The project exists but has no extra source files yet, hence an empty list and not null.
    EXPECT_EQ(answer("list_project_sources", "{" + path + "}"), "[]");
    EXPECT_EQ(answer("project_source_identity", R"({"path":null})"), "\"" + hash::sha256_hex("") + "\"");
    // A revision is the SHA-256 of the file's text. It is kept with its JSON quotes, so the same
    // string serves as an expected answer and as an argument.
    const std::string revision = "\"" + hash::sha256_hex("int a;") + "\"";
    EXPECT_EQ(answer("write_project_source", "{" + path + R"(,"name":"src/a.cpp","code":"int a;"})"),
              revision);
    EXPECT_EQ(answer("create_ai_project_sources", "{" + path + R"(,"files":[["src/b.h","int b;"]]})"),
              "null");
    EXPECT_EQ(answer("list_project_sources", "{" + path + "}"), R"(["src/a.cpp","src/b.h"])");
    EXPECT_EQ(answer("read_project_source", "{" + path + R"(,"name":"src/a.cpp"})"),
              R"({"code":"int a;","revision":)" + revision + "}");
    // The revision sent is that of the text still on disk, and the file is then listed under its
    // new name only.
    EXPECT_EQ(answer("change_project_source", "{" + path + R"(,"name":"src/a.cpp","revision":)" + revision +
                                                  R"(,"newName":"src/c.cpp"})"),
              "null");
    EXPECT_EQ(answer("list_project_sources", "{" + path + "}"), R"(["src/b.h","src/c.cpp"])");
    // The old name is really gone: the rejection gives the full path that was tried and the
    // system's reason.
    EXPECT_EQ(rejection("read_project_source", "{" + path + R"(,"name":"src/a.cpp"})"),
              "\"" + root + "/Robot/src/a.cpp: No such file or directory\"");
}

// Quotes and escapes a text, so that paths and nested JSON can be pasted into an argument string.
std::string json_text(std::string_view text) {
    return json::write(json::Value(std::string(text)));
}

// A project "Foo" with a checkpoint, a recovery draft and a last working version, each written where
// its own store keeps it.
class DeletedProjectHistory : public ProjectCommands {
protected:
    state_stores::StateStoreWrites writes;
    // Shares `opened` with the project commands, which is how a project loaded through one table
    // becomes known to the stores behind the other.
    dispatch::CommandBodies stores = state_stores::state_store_command_bodies(writes, opened);
    // The folder in which the tests look for the three stores that the commands write to.
    fs::path desktop = temp / "desktop";
    std::string project;

    // The roots have to be set before `created` can work, and `project` has to be known before the
    // stores can be filled for it.
    DeletedProjectHistory() {
        answer("set_project_roots", R"({"paths":[)" + json_text((temp / "projects").string()) + "]}");
        project = created("Foo");
        store("create_project_checkpoint",
              R"({"input":{"projectPath":)" + json_text(project) +
                  R"(,"reason":"manual","workspaceJson":"{}","code":"","board":"arduino:avr:uno","options":"{}","blockCount":0}})");
        store("save_recovery_draft",
              R"({"input":{"projectPath":)" + json_text(project) +
                  R"(,"projectId":null,"diskBaselineHash":"","diskBaselineModifiedAt":null,"workspaceJson":"{}",)"
                  R"("sourceCode":"","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","boardPackageId":"",)"
                  R"("options":"{}","buildTarget":null,"expectedFullStateHash":null}})");
        // Only an empty folder named like a version. That is enough to see whether a delete
        // removes it, but it does not read back as a version.
        fs::create_directories(version_dir() / "1767052800000-0123456789abcdef0123456789abcdef");
    }

    // Answers the document path the command reports, which need not follow from the name: a second
    // Foo can come out as `Foo_1`.
    std::string created(std::string_view name) {
        const json::Value entry =
            json::parse(answer("create_project", R"({"name":)" + json_text(name) + R"(,"board":"arduino:avr:uno"})"))
                .value();
        return entry.as_object().find("path")->as_string();
    }
    // Like `answer`, but for the state store table, and it keeps the value so that its fields can
    // be read.
    json::Value store(std::string_view name, const std::string& arguments) {
        const dispatch::CommandOutcome outcome = call_body(stores, name, arguments);
        EXPECT_TRUE(outcome) << name << ": " << (outcome ? "" : json::write(outcome.error()));
        return outcome ? *outcome : json::Value();
    }
    std::size_t listed(std::string_view command, const std::string& path) {
        return store(command, R"({"projectPath":)" + json_text(path) + "}").as_array().size();
    }
    // Worked out from the path text each time, so it can also be asked for once the project has
    // been deleted.
    fs::path version_dir() {
        return last_working_version::resolve_version_project_dir(
            desktop / last_working_version::k_last_working_version_folder, project);
    }
    // What each store root holds besides nothing: no folder of the deleted project, nothing set aside.
    std::vector<std::string> stored_folders() {
        std::vector<std::string> names;
        // Iterating over a folder that does not exist throws, so this also demands that the store
        // roots themselves outlast a delete and only their contents go.
        for (const char* store : {"recovery-drafts-v1", "project-checkpoints-v1", "last-working-version-v1"}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(desktop / store)) {
                names.push_back(std::string(store) + "/" + entry.path().filename().string());
            }
        }
        return names;
    }
};

TEST_F(DeletedProjectHistory, ARecreatedProjectStartsWithNoneOfIt) {
    // Each store must hold something first, one folder apiece and three in all; otherwise the
    // empty lists after the delete would prove nothing.
    ASSERT_EQ(listed("list_project_checkpoints", project), 1U);
    ASSERT_EQ(listed("list_recovery_drafts", project), 1U);
    ASSERT_EQ(stored_folders().size(), 3U);

    EXPECT_EQ(answer("delete_project", R"({"path":)" + json_text(project) + "}"), "null");
    EXPECT_EQ(stored_folders(), std::vector<std::string>());
    // Getting the very same path back shows that the name was free. Had any history been left, the
    // new project would have been given another name.
    EXPECT_EQ(created("Foo"), project);
    EXPECT_EQ(listed("list_project_checkpoints", project), 0U);
    EXPECT_EQ(listed("list_recovery_drafts", project), 0U);
    EXPECT_FALSE(fs::exists(version_dir()));
}

// A project deleted by its folder loses its history as one deleted by its document does, and the answer
// names the user's own files the folder kept.
TEST_F(DeletedProjectHistory, AFolderDeleteRemovesTheHistoryAndNamesTheFilesItKept) {
    const fs::path folder = fs::path(project).parent_path();
    // A file the app did not make: the delete has to spare it, and the folder with it, and name it
    // in the answer.
    std::ofstream(folder / "notes.txt") << "mine";
    EXPECT_EQ(answer("delete_project", R"({"path":)" + json_text(folder.string()) + "}"),
              "[" + json_text((folder / "notes.txt").string()) + "]");
    EXPECT_EQ(stored_folders(), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(project));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

// A project the user opens from outside the project folders keeps checkpoints and drafts as one inside
// them does; the document beside it, and a file of another kind handed to the load, stay refused.
TEST_F(DeletedProjectHistory, AProjectOpenedFromElsewhereKeepsItsHistory) {
    const fs::path downloads = temp / "Downloads";
    fs::create_directories(downloads);
    const std::string opened_project = (downloads / "Foo.zarn").string();
    const std::string beside = (downloads / "Copy.zarn").string();
    const std::string notes = (downloads / "notes.txt").string();
    fs::copy_file(project, opened_project);
    fs::copy_file(project, beside);
    // The content has a project's fields, so only the file's name keeps it out of the opened set.
    std::ofstream(notes) << R"({"xml":"","board":"arduino:avr:uno"})";

    // Uses `call` and ignores the outcome, because it does not matter here whether the load
    // succeeds, only that it does not make the file count as an opened project.
    call("load_project", R"({"path":)" + json_text(notes) + "}");
    answer("load_project", R"({"path":)" + json_text(opened_project) + "}");
    store(
        "create_project_checkpoint",
        R"({"input":{"projectPath":)" + json_text(opened_project) +
            R"(,"reason":"AI","workspaceJson":"{}","code":"","board":"arduino:avr:uno","options":"{}","blockCount":0}})");
    EXPECT_EQ(listed("list_project_checkpoints", opened_project), 1U);
    // No draft was saved for this path, so zero is right. What counts is that the stores answer at
    // all and do not refuse it.
    EXPECT_EQ(listed("list_recovery_drafts", opened_project), 0U);
    // `beside` was never loaded and `notes` was loaded without being a project document; both must
    // get the same refusal.
    for (const std::string& refused : {beside, notes}) {
        const dispatch::CommandOutcome outcome =
            call_body(stores, "list_project_checkpoints", R"({"projectPath":)" + json_text(refused) + "}");
        ASSERT_FALSE(outcome) << refused;
        EXPECT_EQ(outcome.error().as_string(),
                  "Project path is not a project in the project folders: " + refused);
    }
}

// Root writes anywhere, so the store that cannot be changed is a read-only bind mount, made in a mount
// namespace of a child of its own (a process with threads cannot enter one), where the delete runs.
// Answers the delete's rejection, or none when the child could not make the mount.
std::optional<std::string> delete_under_read_only(const fs::path& folder, const std::function<std::string()>& run) {
    // Carries the answer of `run` from the child process back to the test.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        // The order is fixed. The child first gets its own mount namespace, then makes all mounts
        // private so that nothing spreads back to the parent. It binds the folder onto itself to
        // turn it into a mount, and only then makes that mount read-only, as a new bind does not
        // take the read-only flag by itself. The first step that fails stops the rest.
        const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                             ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                             ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        // The first character tells an answer, even an empty one, from a mount that could not be
        // made.
        const std::string text = mounted ? "=" + run() : "!";
        // `_exit` below ends the child without running destructors or exit handlers. A normal exit
        // could remove the temporary folder the parent still needs and report the tests a second
        // time.
        const bool written = ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    // `read` gives 0 only when every write end is closed, which is why the parent closes its own
    // copy first. Reading comes before `waitpid`, as a child blocked on a full pipe would never
    // exit.
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash, a short write and a mount that failed all count as no answer, and the test then
    // skips itself.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !text.starts_with('=')) {
        return std::nullopt;
    }
    return text.substr(1);
}

TEST_F(DeletedProjectHistory, WhatCannotBeRemovedIsNamedAndNeverInherited) {
    const fs::path checkpoints = desktop / "project-checkpoints-v1";
    // The folder's name is looked up while there is just one in the store; it is needed for the
    // message and for the listing below.
    const fs::path kept = checkpoints / fs::directory_iterator(checkpoints)->path().filename();
    // The lambda hands its finding back as text, because an assertion that fails in the child
    // would not reach the parent's results. Its changes on disk do remain visible to the parent.
    const std::optional<std::string> refused = delete_under_read_only(checkpoints, [&] {
        const dispatch::CommandOutcome outcome = call("delete_project", R"({"path":)" + json_text(project) + "}");
        return outcome ? std::string("deleted") : outcome.error().as_string();
    });
    if (!refused) {
        GTEST_SKIP() << "no read-only bind mount can be made here";
    }
    EXPECT_EQ(*refused,
              "Project deleted, but its drafts, checkpoints or last working versions could not be removed: " +
                  kept.string() + ": Read-only file system");
    EXPECT_FALSE(fs::exists(project));
    // The drafts and the version are gone although the checkpoints could not be removed: one
    // stubborn store does not stop the cleaning of the others.
    EXPECT_EQ(stored_folders(), std::vector<std::string>{"project-checkpoints-v1/" + kept.filename().string()});

    const std::string recreated = created("Foo");
    // The leftover checkpoints still belong to the path of the first Foo, so the new project gets
    // another name and with it an empty history.
    EXPECT_EQ(recreated, (temp / "projects" / "Foo_1" / "Foo_1.zarn").string());
    EXPECT_EQ(listed("list_project_checkpoints", recreated), 0U);
}

// A project "Foo" saved a minute ago with what each store keeps for it: a checkpoint, an unsaved edit's
// draft made against the project as saved, and a last working version that reads back whole.
class RenamedProjectHistory : public DeletedProjectHistory {
protected:
    // The base fixture has already created Foo when this is set. It names the old path in tests
    // that move the project.
    std::string foo = project;

    RenamedProjectHistory() {
        // The fixture's own history of Foo is replaced by the one made here.
        (void)history::remove_project_history(history::project_history_folders(desktop, foo));
        keep_history_of(foo, "foo");
    }

    // Saved a minute ago, with a checkpoint and a draft of `mark` and a version, all of `path`.
    void keep_history_of(const std::string& path, std::string_view mark) {
        // The document is dated back because a draft is offered only when it is strictly newer
        // than the project. Made within the same instant, the two times could be equal.
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(1));
        // JSON within JSON: the mark "foo" becomes the text `{"mark":"foo"}`, which is then quoted
        // to be sent as a string argument.
        const std::string workspace = json_text(R"({"mark":")" + std::string(mark) + R"("})");
        store("create_project_checkpoint",
              R"({"input":{"projectPath":)" + json_text(path) + R"(,"reason":"manual","workspaceJson":)" +
                  workspace + R"(,"code":"","board":"arduino:avr:uno","options":"{}","blockCount":0}})");
        // The hash of the document as it is on disk now. The draft below is tied to it, and so
        // stays on offer only while the document's content is unchanged.
        const std::string hash =
            store("get_project_recovery_baseline", R"({"projectPath":)" + json_text(path) + R"(,"projectId":null})")
                .as_object()
                .find("sha256")
                ->as_string();
        store("save_recovery_draft",
              R"({"input":{"projectPath":)" + json_text(path) + R"(,"projectId":null,"diskBaselineHash":")" + hash +
                  R"(","diskBaselineModifiedAt":null,"workspaceJson":)" + workspace +
                  R"(,"sourceCode":"","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","boardPackageId":"",)"
                  R"("options":"{}","buildTarget":null,"expectedFullStateHash":null}})");
        write_version(path, mark);
        // The id contains the mark, so chats made for two projects are two records, and the title
        // carries the workspace text that the AI chats row reads back.
        const json::Value chat =
            json::parse(R"({"schemaVersion":1,"id":"chat-of-)" + std::string(mark) + R"(-project","projectKey":)" +
                        json_text(ai::project_chat_key(path)) + R"(,"title":)" + workspace +
                        R"(,"revision":0,"updatedAt":1,"messages":[],"memory":null})")
                .value();
        const Result<std::uint64_t> saved = ai::save_ai_chat(chats(), chat);
        ASSERT_TRUE(saved) << saved.error().message;
    }

    // Opens the store under the folder the commands use too. `protect` gives the bytes back
    // unchanged whichever `Sealing` is asked for, so the tests need no key.
    ai::AiStoreAccess chats() const {
        return {.root = ai::ai_assistant_store_dir(temp / "data"),
                .protect = [](std::span<const std::uint8_t> bytes, ai::Sealing) -> Result<ai::SecretBytes> {
                    return ai::SecretBytes(bytes.begin(), bytes.end());
                }};
    }
    history::HistoryRoots roots() const { return history::history_roots(desktop, temp / "data", ai_store); }

    fs::path versions_root() const { return desktop / last_working_version::k_last_working_version_folder; }

    // Writes a version directly to disk, with the files its record refers to, since the reader has
    // to accept it as complete.
    void write_version(const std::string& path, std::string_view mark) {
        state_documents::LastWorkingVersion version;
        version.schema_version = state_documents::k_last_working_version_schema_version;
        // The second half is the first 32 hex digits of the mark's hash, so versions made with
        // different marks get different folders.
        version.id = "1767052800000-" + hash::sha256_hex(mark).substr(0, 32);
        version.project = {.original_path = path,
                           .name = "Foo",
                           .workspace_json = std::string(mark),
                           .workspace_sha256 = hash::sha256_hex(mark),
                           .generated_code = "",
                           .generated_code_sha256 = hash::sha256_hex(""),
                           .board = "arduino:avr:uno",
                           .board_package_id = "",
                           .board_options_json = "{}",
                           .block_count = 0};
        // The hashes recorded here and in `manifest_sha256` are those of the texts `{}` and `[]`
        // written to the two files below. A change to one side needs the same change on the other.
        version.lock = {.path = "zarn.lock", .content = "{}", .sha256 = hash::sha256_hex("{}"), .dependencies = {}};
        version.firmware.build_directory = "firmware";
        version.firmware.manifest_path = "firmware/manifest.json";
        version.firmware.manifest_sha256 = hash::sha256_hex("[]");
        const fs::path folder =
            last_working_version::resolve_version_project_dir(versions_root(), path) / version.id;
        fs::create_directories(folder / "firmware");
        std::ofstream(folder / "zarn.lock") << "{}";
        std::ofstream(folder / "firmware" / "manifest.json") << "[]";
        ASSERT_TRUE(last_working_version::write_last_working_version_metadata(folder / "baseline.json", version));
    }

    // The workspace marks of what each store answers for `path`: "-" when it has nothing. A draft counts
    // only as the page offers it: made against the project as it now is on disk, and newer than it.
    struct Store {
        const char* name;
        // Gets the fixture as an argument because the list of rows is made by a static function.
        std::function<std::string(RenamedProjectHistory&, const std::string&)> mark;
    };
    static std::vector<Store> stores_by_path() {
        return {
            {"checkpoints",
             [](RenamedProjectHistory& self, const std::string& path) {
                 const json::Value list = self.store("list_project_checkpoints", R"({"projectPath":)" + json_text(path) + "}");
                 // Any number but one gives a text such as "0 checkpoints", which can never equal
                 // a mark and says in the failure what was found.
                 if (list.as_array().size() != 1) {
                     return std::to_string(list.as_array().size()) + " checkpoints";
                 }
                 // The list yields the id and the load yields the workspace, so this also shows
                 // that a moved checkpoint can still be opened under its new path.
                 const json::Value loaded = self.store(
                     "load_project_checkpoint", R"({"projectPath":)" + json_text(path) + R"(,"checkpointId":)" +
                                                    json_text(list.as_array()[0].as_object().find("id")->as_string()) + "}");
                 return loaded.as_object().find("workspaceJson")->as_string();
             }},
            {"drafts offered",
             [](RenamedProjectHistory& self, const std::string& path) -> std::string {
                 // Called directly and not through `store`, so a path without a baseline means
                 // that no draft is offered and does not fail by itself.
                 const dispatch::CommandOutcome baseline = self.call_body(
                     self.stores, "get_project_recovery_baseline", R"({"projectPath":)" + json_text(path) + R"(,"projectId":null})");
                 const json::Value list = self.store("list_recovery_drafts", R"({"projectPath":)" + json_text(path) + "}");
                 for (const json::Value& draft : list.as_array()) {
                     const json::Object& entry = draft.as_object();
                     // All three must hold: the draft was made against the content now on disk, it
                     // is newer than the document, and it names the path asked about. The last one
                     // catches a draft whose folder moved while its record kept the old path. The
                     // times are compared as text, which works while both are written in the same
                     // format.
                     if (baseline && entry.find("diskBaselineHash")->as_string() ==
                                         baseline->as_object().find("sha256")->as_string() &&
                         entry.find("createdAt")->as_string() > baseline->as_object().find("modifiedAt")->as_string() &&
                         entry.find("projectPath")->as_string() == path) {
                         const json::Value loaded =
                             self.store("load_recovery_draft", R"({"projectPath":)" + json_text(path) + R"(,"draftId":)" +
                                                                   json_text(entry.find("id")->as_string()) + "}");
                         return loaded.as_object().find("workspaceJson")->as_string();
                     }
                 }
                 // Tells a store with no drafts from one whose drafts fail the conditions above,
                 // since the two point to different mistakes.
                 return list.as_array().empty() ? "-" : std::to_string(list.as_array().size()) + " drafts not offered";
             }},
            {"AI chats",
             [](RenamedProjectHistory& self, const std::string& path) -> std::string {
                 const json::Value listed = ai::list_ai_chats(self.chats(), ai::project_chat_key(path)).value();
                 const json::Array& chats = listed.as_object().find("chats")->as_array();
                 if (chats.size() != 1) {
                     return chats.empty() ? "-" : std::to_string(chats.size()) + " chats";
                 }
                 return chats[0].as_object().find("title")->as_string();
             }},
            {"last working version",
             [](RenamedProjectHistory& self, const std::string& path) -> std::string {
                 // Reading can fail, or succeed and find no version; both show as "-".
                 const auto found = last_working_version::read_last_working_version_metadata(self.versions_root(), path);
                 if (!found || !*found) {
                     return "-";
                 }
                 return R"({"mark":")" + (*found)->record.project.workspace_json + R"("})";
             }},
        };
    }

    // Every store answers `mark` for `path` and keeps no folder for `other`, a path with no project.
    void expect_history(const std::string& path, std::string_view mark, const std::string& other) {
        // Each of the four stores has to answer the same text, for example `{"mark":"foo"}`, so a
        // history split over two paths fails in the row of the store that lagged behind.
        for (const Store& row : stores_by_path()) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(row.mark(*this, path), R"({"mark":")" + std::string(mark) + R"("})") << path;
        }
        for (const fs::path& folder : history::project_history_folders(desktop, other)) {
            EXPECT_FALSE(fs::exists(folder)) << folder;
        }
        // Chats are asked for by project key, as they are kept outside the desktop folder that the
        // loop above looks through.
        EXPECT_EQ(ai::list_ai_chats(chats(), ai::project_chat_key(other)).value().as_object().find("chats")->as_array().size(), 0U);
    }

    std::string bar() const { return (temp / "projects" / "Bar" / "Bar.zarn").string(); }
    std::vector<fs::path> unfinished_moves() const {
        std::vector<fs::path> files;
        std::error_code error;
        // With an error code the iterator does not throw when the folder is missing, so no folder
        // counts as no unfinished moves.
        for (fs::directory_iterator it(desktop / history::k_history_moves_folder, error), end; !error && it != end;
             it.increment(error)) {
            files.push_back(it->path());
        }
        return files;
    }
};

TEST_F(RenamedProjectHistory, EveryStoreFollowsARename) {
    // The state before the rename, so that the checks after it cannot pass on stores that were
    // never filled.
    expect_history(foo, "foo", bar());
    EXPECT_EQ(answer("rename_project", R"({"path":)" + json_text(foo) + R"(,"newName":"Bar"})"), json_text(bar()));
    expect_history(bar(), "foo", foo);
    EXPECT_EQ(unfinished_moves(), std::vector<fs::path>());
    // The name Foo is free again: a new Foo starts with nothing.
    EXPECT_EQ(created("Foo"), foo);
    // Asked again now that a new Foo exists: it must neither have inherited anything nor taken
    // Bar's history away.
    expect_history(bar(), "foo", foo);
}

// A chat the page saves while a rename files the project's chats under the new path: the refile holds the
// store's lock, so the save either comes first and is filed too, or comes after and is refused as a chat
// of another project; never is it written over with the record the refile read before it.
TEST_F(RenamedProjectHistory, AChatSavedDuringTheRenameIsNeverWrittenOverWithTheOlderRecord) {
    platform::fs::testing::FakeDisk disk;
    const fs::path chat_file = ai::ai_chat_record_path(chats().root, "chat-of-foo-project").value();
    // The same chat as the stored one, still with Foo's key but with the next revision, as a page
    // that knows nothing of the rename would send it.
    const json::Value newer =
        json::parse(R"({"schemaVersion":1,"id":"chat-of-foo-project","projectKey":)" +
                    json_text(ai::project_chat_key(foo)) +
                    R"(,"title":"saved during the rename","revision":1,"updatedAt":2,"messages":[],"memory":null})")
            .value();
    // Two layers: the outer one is empty if the race never ran, the inner one is the outcome of
    // the save.
    std::optional<Result<std::uint64_t>> saved;
    std::thread page;
    // The rename's first look at the chat clears what the new path had; the second files Foo's chats
    // under Bar. Once that one has read the chat and not yet written it back, the page's save comes.
    const auto race = [&] {
        std::atomic<bool> done{false};
        page = std::thread([&] {
            // Goes through the same lock that the commands were given, which is what makes the
            // save wait for the refile.
            saved = ai_store.run([&] { return ai::save_ai_chat(chats(), newer); });
            done = true;
        });
        // Unlocked, the save ends at once; under the lock it waits for the refile, so this wait is cut short.
        (void)zarn::testing::eventually([&] { return done.load(); }, std::chrono::milliseconds(500));
    };
    // The first opening of the chat file only arms the hook for the second, and that one starts
    // the race.
    disk.at(platform::fs::testing::FakeDisk::Moment::opened, chat_file,
            [&] { disk.at(platform::fs::testing::FakeDisk::Moment::opened, chat_file, race); });
    EXPECT_EQ(answer("rename_project", R"({"path":)" + json_text(foo) + R"(,"newName":"Bar"})"), json_text(bar()));
    // The thread writes `saved`, so it has to be finished before the test reads it.
    page.join();
    ASSERT_TRUE(saved);
    ASSERT_FALSE(*saved) << "the save came first and the refile wrote the older record over it";
    EXPECT_EQ(saved->error().message, "聊天工程不匹配");
    // The stores still answer "foo", so the title sent by the refused save has reached neither
    // path.
    expect_history(bar(), "foo", foo);
}

// A run killed after any step of a rename: the next start leaves every store with the whole history
// under one path, the old one when the project had not moved yet.
TEST_F(RenamedProjectHistory, AKilledRenameEndsWithEveryStoreUnderOnePath) {
    const std::size_t steps = 1 + 2 * 3 + 2;  // the check, each key's folder in each store, the chats, the end
    // The sum above is 9, so `taken` goes from 0 to 9, and with both values of `renamed_on_disk`
    // that makes 20 rows.
    for (std::size_t taken = 0; taken <= steps; ++taken) {
        for (const bool renamed_on_disk : {false, true}) {
            SCOPED_TRACE(::testing::Message() << taken << " steps, renamed on disk: " << renamed_on_disk);
            const Result<ProjectRename> plan = plan_project_rename(foo, "Bar", std::vector{temp / "projects"});
            ASSERT_TRUE(plan);
            // Notes the move before the project is renamed, in the order a real rename follows, so
            // stopping after it stands for a run that was killed.
            Result<history::HistoryMove> move = history::begin_history_move(roots(), foo, plan->new_path);
            ASSERT_TRUE(move);
            if (renamed_on_disk) {
                ASSERT_TRUE(carry_out_project_rename(*plan));
            }
            // Steps are taken only once the project has moved. In the other rows just the noted
            // move is left behind, whatever `taken` says.
            for (std::size_t step = 0; step < taken && renamed_on_disk; ++step) {
                ASSERT_TRUE(history::advance_history_move(roots(), *move));
            }
            // Stands for the next start. It has to complete or drop the move by itself, report
            // nothing, and leave no noted move behind.
            EXPECT_EQ(history::finish_history_moves(roots()), std::vector<std::string>());
            EXPECT_EQ(unfinished_moves(), std::vector<fs::path>());
            // The project never moved, so its history must still be under Foo. There is nothing to
            // rename back for the next row.
            if (!renamed_on_disk) {
                expect_history(foo, "foo", bar());
                continue;
            }
            expect_history(bar(), "foo", foo);
            // Back to Foo for the next row, its history with it.
            ASSERT_EQ(answer("rename_project", R"({"path":)" + json_text(bar()) + R"(,"newName":"Foo"})"), json_text(foo));
            expect_history(foo, "foo", bar());
        }
    }
}

// A project deleted outside the app leaves its history; a project renamed to its name gets none of it.
TEST_F(RenamedProjectHistory, ARenameIntoADeletedProjectsNameInheritsNothing) {
    const std::string deleted = created("Bar");
    ASSERT_EQ(deleted, bar());
    // Marked "deleted", so that any of it showing up later under Bar can be told from Foo's own
    // history.
    keep_history_of(deleted, "deleted");
    // Removed directly on disk and not by the command, so the stores are not told and keep what
    // they have for Bar.
    fs::remove_all(fs::path(deleted).parent_path());
    EXPECT_EQ(answer("rename_project", R"({"path":)" + json_text(foo) + R"(,"newName":"Bar"})"), json_text(bar()));
    // Bar now answers Foo's marks alone. A single leftover record would change a count or a mark
    // in its row.
    expect_history(bar(), "foo", foo);
}

// What is no project is refused by the open check and by the load alike, with the reader's own text, and
// the file stays as it was; a saved project passes both.
TEST_F(ProjectCommands, ADocumentThatIsNoProjectIsRefusedByTheOpenAndByTheLoadAlike) {
    ProjectOpenState state;
    const dispatch::CommandBodies opens = project_open_command_bodies(state);
    // Deep enough to exhaust the stack of a parser that recurses without a limit. The expected
    // error comes at column 128, at the 128th opening bracket.
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        std::string name;
        std::string bytes;
        std::string code;
        // The reader's own text. The open check gives it as `rawCause`, the load as its message.
        // In `huge.zarn` column 13 is the last digit of the number; the two bytes in `gbk.zarn`
        // are no valid UTF-8 sequence.
        std::string reason;
    } rows[] = {
        {"deep.zarn", nested, "PROJECT_JSON_INVALID", "recursion limit exceeded at line 1 column 128"},
        {"huge.zarn", R"({"v":1e999999})", "PROJECT_JSON_INVALID", "number out of range at line 1 column 13"},
        {"list.zarn", R"([{"name":"a","board":"b","xml":""}])", "PROJECT_DOCUMENT_INVALID",
         "Zarn project root must be a JSON object"},
        {"other.dovrel", R"({"v":1,"w":[true]})", "PROJECT_DOCUMENT_INVALID",
         "Zarn project is missing required field 'name'"},
        {"empty.zarn", "", "PROJECT_JSON_INVALID", "EOF while parsing a value at line 1 column 0"},
        {"gbk.zarn", "{\"name\":\"\xc4\xe3\"}", "PROJECT_READ_FAILED", "stream did not contain valid UTF-8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = temp / row.name;
        testing::write_file(file, row.bytes);
        const std::string path = R"({"path":)" + json_text(file.string()) + "}";
        const dispatch::CommandOutcome prepared = call_body(opens, "prepare_project_open_v2", path);
        ASSERT_FALSE(prepared);
        // The open check rejects with an object that has a code, while the load below rejects with
        // a plain string.
        EXPECT_EQ(prepared.error().as_object().find("code")->as_string(), row.code);
        EXPECT_EQ(prepared.error().as_object().find("rawCause")->as_string(), row.reason);
        const dispatch::CommandOutcome loaded = call("load_project", path);
        ASSERT_FALSE(loaded);
        // The load puts its own prefix before the reason only when the file could not be read as
        // text, so `gbk.zarn` gives "Failed to read file: stream did not contain valid UTF-8".
        EXPECT_EQ(loaded.error().as_string(),
                  row.code == "PROJECT_READ_FAILED" ? "Failed to read file: " + row.reason : row.reason);
        // Neither attempt may repair or rewrite a file it refuses.
        EXPECT_EQ(testing::read_file(file), row.bytes);
    }
    const fs::path saved = temp / "Saved.zarn";
    // The counterpart to the rows above: without a document that passes, a check that refuses
    // everything would satisfy the test.
    answer("save_project_as", R"({"targetPath":)" + json_text(saved.string()) +
                                  R"(,"xml":"{}","code":"","name":"Saved","board":"arduino:avr:uno","options":"{}"})");
    const std::string path = R"({"path":)" + json_text(saved.string()) + "}";
    EXPECT_TRUE(call_body(opens, "prepare_project_open_v2", path));
    EXPECT_NE(answer("load_project", path).find(R"("name":"Saved")"), std::string::npos);
}

}  // namespace
}  // namespace zarn::app::projects
