/*
 * Tests the recovery commands through the table that state_store_command_bodies builds, on real
 * files in a temporary folder, and then the storage keys and display names on their own. The
 * fixture registers one project folder, and its helpers turn a command name and JSON text into
 * either an answer or a rejection text. Since the stores keep no state between calls, tests
 * rename, copy or plant files between two commands and watch what the next one makes of them.
 * Where a test needs a chosen time or a very large record, it calls the store function directly,
 * which goes round the path check.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "app/dispatch/test_context.hpp"
#include "app/projects/roots/project_roots.hpp"
#include "app/projects/state_stores/checkpoint_store.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "app/projects/state_stores/state_store_commands.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::app::projects::state_stores {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_tree_file;

// Quotes and escapes the text, so that paths and ids can be pasted into hand-written JSON.
std::string json_text(std::string_view text) {
    return json::write(json::Value(std::string(text)));
}

class StateStores : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    StateStoreWrites writes;
    // Stays empty in these tests, so paths have to pass by way of the project folders.
    OpenedProjects opened;
    // The table keeps references to `writes` and `opened`, so it has to be declared after them: it
    // is then built later and destroyed earlier than both.
    const dispatch::CommandBodies bodies = state_store_command_bodies(writes, opened);
    // The folder name is spelled out rather than taken from the constant, so renaming the store
    // folder makes the tests that look for files here fail.
    fs::path checkpoints_root = temp / "desktop" / "project-checkpoints-v1";
    // The fixture does not create this file. The commands accept the path by its place and
    // extension, so most tests do without a document.
    std::string project = (temp / "work" / "Blink.zarn").string();

    StateStores() {
        const std::string root = (temp / "work").string();
        // EXPECT and not ASSERT, because a fatal assertion returns from its function with a value,
        // which a constructor does not allow.
        EXPECT_TRUE(set_project_roots(context.paths.desktop_data_root(), std::span(&root, 1)));
    }

    dispatch::CommandOutcome call(std::string_view name, std::string_view arguments_json) {
        return call_body(bodies, name, arguments_json);
    }
    json::Value answer(std::string_view name, std::string_view arguments_json) {
        const dispatch::CommandOutcome outcome = call(name, arguments_json);
        // The streamed text is evaluated only when the expectation fails, so error() is not called
        // on an outcome that holds a value. After a failure the caller gets JSON null.
        EXPECT_TRUE(outcome) << name << ": " << json::write(outcome.error());
        return outcome ? *outcome : json::Value();
    }
    // An unexpected success returns an empty string, so the caller's comparison with a message
    // fails too and shows which text was wanted.
    std::string rejection(std::string_view name, std::string_view arguments_json) {
        const dispatch::CommandOutcome outcome = call(name, arguments_json);
        EXPECT_FALSE(outcome) << name << " " << arguments_json;
        return outcome ? std::string() : outcome.error().as_string();
    }
    // `extra` lands right after the block count inside the record, so it must start with a comma,
    // as in ,"buildTarget":"{}".
    std::string create_input(std::string_view path, std::string_view extra = "") {
        return R"({"input":{"projectPath":)" + json_text(path) +
               R"(,"reason":"manual","workspaceJson":"{\"blocks\":{}}","code":"void setup(){}","board":"arduino:avr:uno","options":"{}","blockCount":3)" +
               std::string(extra) + "}}";
    }
    // An empty id leaves out the checkpointId key altogether. Tests that want another member, or
    // an id that is empty, cut off the closing brace and append their own text.
    std::string project_args(std::string_view id = "") {
        return "{\"projectPath\":" + json_text(project) +
               (id.empty() ? "" : ",\"checkpointId\":" + json_text(id)) + "}";
    }
    // Keeps the order of the answer, which the retention tests compare as newest first.
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        const json::Value listed = answer("list_project_checkpoints", project_args());
        for (const json::Value& entry : listed.as_array()) {
            ids.push_back(entry.as_object().find("id")->as_string());
        }
        return ids;
    }
    CreateProjectCheckpointInput input_with_code(std::string code) {
        return {.project_path = project,
                .reason = "manual",
                .workspace_json = "{}",
                .code = std::move(code),
                .board = "arduino:avr:uno",
                .board_package_id = "",
                .options = "{}",
                .build_target = std::nullopt,
                .block_count = 0};
    }
};

TEST_F(StateStores, CheckpointCreateListLoadAndDelete) {
    // A padded path, a workspace with a byte-order mark and a long reason of multi-byte characters.
    std::string long_reason;
    // Each é takes two bytes in UTF-8, so the reason is 85 characters but 170 bytes long. The
    // expected cut at 80 characters is 160 bytes, which shows that the limit counts characters and
    // never splits one.
    for (int i = 0; i < 85; ++i) {
        long_reason += "é";
    }
    const std::string input =
        R"({"input":{"projectPath":)" + json_text("  " + project + " ") + R"(,"reason":)" +
        json_text(" " + long_reason + " ") +
        R"(,"workspaceJson":"\ufeff{\"a\":1}","code":"int x;","board":"arduino:avr:uno","options":"[1]","blockCount":7}})";
    const json::Value summary = answer("create_project_checkpoint", input);
    const json::Object& fields = summary.as_object();
    const std::string id = fields.find("id")->as_string();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{13}-[0-9a-f]{32}"))) << id;
    EXPECT_EQ(fields.find("projectName")->as_string(), "Blink");
    std::string cut_reason;
    for (int i = 0; i < 80; ++i) {
        cut_reason += "é";
    }
    EXPECT_EQ(fields.find("reason")->as_string(), cut_reason);
    EXPECT_TRUE(
        std::regex_match(fields.find("createdAt")->as_string(),
                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
    EXPECT_EQ(fields.find("boardPackageId")->as_string(), "");
    EXPECT_EQ(fields.find("blockCount")->as_u64(), 7U);
    const fs::path file = checkpoints_root /
                          compute_project_storage_key(project, StorageKeyVariant::checkpoints) /
                          (id + ".checkpoint.json");
    // The size is that of the whole file on disk, not of the code or the workspace in it.
    EXPECT_EQ(fields.find("byteSize")->as_u64(), fs::file_size(file));

    // The listing must rebuild from the file exactly the summary that the creation returned, down
    // to the order of the members.
    EXPECT_EQ(json::write(answer("list_project_checkpoints", project_args())),
              "[" + json::write(summary) + "]");
    const json::Value loaded = answer("load_project_checkpoint", project_args(id));
    // Loading gives back the stored record unchanged, so its JSON text equals the file's bytes.
    EXPECT_EQ(json::write(loaded), read_file(file));
    EXPECT_EQ(loaded.as_object().find("projectPath")->as_string(), project);
    // The byte-order mark is tolerated when the workspace is checked as JSON, yet the text is
    // stored with it.
    EXPECT_EQ(loaded.as_object().find("workspaceJson")->as_string(), "\xEF\xBB\xBF{\"a\":1}");
    // The input had no build target; the record holds an explicit null instead of leaving the
    // member out.
    EXPECT_TRUE(loaded.as_object().find("buildTarget")->is_null());

    // Linux file names keep case, so another spelling is another project with a folder of its own.
    const std::string shouted = (temp / "work" / "BLINK.ZARN").string();
    // The other spelling passes the path check and then finds no file, because its key names a
    // different folder.
    EXPECT_EQ(rejection("load_project_checkpoint", "{\"projectPath\":" + json_text(shouted) +
                                                       ",\"checkpointId\":" + json_text(id) + "}"),
              "No such file or directory");
    // The record still carries its old id, so loading it as "other" must fail. The name is put
    // back below, since the deletion finds its file by id.
    fs::rename(file, file.parent_path() / "other.checkpoint.json");
    EXPECT_EQ(rejection("load_project_checkpoint", project_args("other")),
              "Checkpoint id does not match its file name");
    fs::rename(file.parent_path() / "other.checkpoint.json", file);

    EXPECT_TRUE(answer("delete_project_checkpoint", project_args(id)).is_null());
    EXPECT_FALSE(fs::exists(file));
    // Deleting what is already gone succeeds, so a repeated call does no harm.
    EXPECT_TRUE(answer("delete_project_checkpoint", project_args(id)).is_null());
    EXPECT_EQ(json::write(answer("list_project_checkpoints", project_args())), "[]");
}

// A save killed between its temporary write and the rename leaves that file behind; the next listing
// (as on the next start) sweeps it, while a write still under way keeps its file.
TEST_F(StateStores, AKilledCheckpointSaveLeavesNoTemporaryFileAfterTheNextStart) {
    answer("create_project_checkpoint", create_input(project));
    const fs::path folder =
        checkpoints_root / compute_project_storage_key(project, StorageKeyVariant::checkpoints);
    // Looks at the folder afresh on each call, so it can count before and after the sweep.
    const auto temporary_files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().ends_with(".tmp")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    };
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child must not return into the test runner. SIGKILL ends it without running destructors,
    // so AtomicFile cannot tidy up its temporary file. If creating or writing fails, _exit(1) ends
    // the child normally and the WIFSIGNALED assertion below reports it.
    if (writer == 0) {
        auto file = platform::fs::AtomicFile::create(folder / "1766000000000-killed.checkpoint.json");
        if (file && file->write("{\"schemaVersion\":")) {
            ::raise(SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    // Waiting also reaps the child, so its process is truly gone before the listing has to tell a
    // dead writer from a living one.
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(temporary_files().size(), 1U);

    // Stays open and uncommitted in this process to the end of the test, standing for a save under
    // way while the listing sweeps.
    auto live = platform::fs::AtomicFile::create(folder / "1766000000001-live.checkpoint.json");
    ASSERT_TRUE(live);
    // Just the finished checkpoint is listed; neither temporary file shows up as a record.
    EXPECT_EQ(listed_ids().size(), 1U);
    const std::vector<std::string> left = temporary_files();
    ASSERT_EQ(left.size(), 1U);
    // The temporary name is a dot, the target name and a suffix, so the survivor can be told from
    // the killed writer's file.
    EXPECT_TRUE(left.front().starts_with(".1766000000001-live.checkpoint.json.zarn-write-")) << left.front();
}

TEST_F(StateStores, CheckpointOfAnotherProjectIsRefused) {
    const std::string other = (temp / "work" / "Other.zarn").string();
    const std::string id =
        answer("create_project_checkpoint", create_input(other)).as_object().find("id")->as_string();
    const fs::path folder =
        checkpoints_root / compute_project_storage_key(other, StorageKeyVariant::checkpoints);
    const fs::path mine =
        checkpoints_root / compute_project_storage_key(project, StorageKeyVariant::checkpoints);
    // This project has no checkpoint yet, so its folder has to be made before the copy.
    fs::create_directories(mine);
    // The copy keeps its file name, so the id check passes and only the project path inside the
    // record gives it away.
    fs::copy_file(folder / (id + ".checkpoint.json"), mine / (id + ".checkpoint.json"));
    EXPECT_EQ(rejection("load_project_checkpoint", project_args(id)),
              "Checkpoint does not belong to this project");
}

TEST_F(StateStores, CreateRefusesBadInputAndWritesNothing) {
    // The target names the mega board while create_input saves the uno, so each part is well
    // formed and only the comparison between them can fail.
    const std::string target =
        R"(,"buildTarget":"{\"schemaVersion\":1,\"board\":\"arduino:avr:mega\",\"fqbn\":\"arduino:avr:mega\",\"coreId\":\"arduino:avr\",\"boardPackageId\":\"\",\"options\":{},\"optionsComplete\":true}")";
    // Leaves both the record and the outer object open; each case below adds the remaining members
    // and closes them with two braces.
    const std::string at = R"({"input":{"projectPath":)" + json_text(project);
    // Only the start of a message is compared, because some end with details from the JSON reader.
    const struct {
        std::string input;
        std::string message_start;
    } cases[] = {
        {create_input("   "), "Project path is required"},
        {at + R"(,"reason":"","workspaceJson":"{}","code":"","board":" ","options":"{}","blockCount":0}})",
         "Board is required"},
        {at + R"(,"reason":"","workspaceJson":"{","code":"","board":"b","options":"{}","blockCount":0}})",
         "Checkpoint workspace is not valid JSON: "},
        {at + R"(,"reason":"","workspaceJson":"[]","code":"","board":"b","options":"{}","blockCount":0}})",
         "Checkpoint workspace must be a JSON object"},
        {at + R"(,"reason":"","workspaceJson":"{}","code":"","board":"b","options":"{x","blockCount":0}})",
         "Checkpoint board options are not valid JSON: "},
        {create_input(project, target), "Project build target does not match the saved board/options"},
        {create_input(project, R"(,"buildTarget":"{}")"), "Invalid project build target: "},
    };
    for (const auto& [input, message_start] : cases) {
        EXPECT_TRUE(rejection("create_project_checkpoint", input).starts_with(message_start)) << input;
    }
    // Not even the store's root folder may exist now: the input is checked before any folder is
    // made.
    EXPECT_FALSE(fs::exists(checkpoints_root));

    // The code alone has the maximum size, so the record around it is certain to exceed the limit.
    const auto too_large = create_project_checkpoint_file(
        checkpoints_root, input_with_code(std::string(k_max_checkpoint_bytes, 'x')),
        std::chrono::system_clock::now());
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().message, "Checkpoint is too large (maximum 5 MiB)");
    EXPECT_EQ(json::write(answer("list_project_checkpoints", project_args())), "[]");
}

TEST_F(StateStores, CreationKeepsTheNewestWithinCountAndSize) {
    using namespace std::chrono;
    // Fixed times one second apart give the checkpoints a definite age order without waiting.
    const sys_seconds start = sys_days{2026y / 1 / 1};
    std::vector<std::string> ids;
    for (int i = 0; i < 21; ++i) {
        ids.push_back(
            create_project_checkpoint_file(checkpoints_root, input_with_code("c"), start + seconds(i))
                .value()
                .id);
    }
    // 21 are created and 20 may stay. Dropping the last element of the reversed range removes
    // ids[0], the oldest.
    std::vector<std::string> newest_first(ids.rbegin(), ids.rend() - 1);
    EXPECT_EQ(listed_ids(), newest_first);

    // Nine big ones overrun 40 MiB: the oldest big one goes, the small one older than it still fits.
    for (const std::string& id : ids) {
        // The list includes ids[0], which retention has already removed; this relies on deleting a
        // missing checkpoint being no error.
        answer("delete_project_checkpoint", project_args(id));
    }
    // Made at the start time, so it is older than all the big ones that follow.
    const std::string small =
        create_project_checkpoint_file(checkpoints_root, input_with_code("s"), start).value().id;
    std::vector<std::string> big;
    for (int i = 1; i <= 9; ++i) {
        // Each stays below the 5 MiB limit for one file. Nine hold 44,100,000 bytes of code, over
        // the 41,943,040 of 40 MiB, while eight hold 39,200,000 and leave ample room for the small
        // one.
        big.push_back(create_project_checkpoint_file(
                          checkpoints_root, input_with_code(std::string(4'900'000, 'x')), start + seconds(i))
                          .value()
                          .id);
    }
    // Big ones 9 down to 2, then the small one: retention passes over a file that does not fit and
    // goes on to older ones instead of stopping there.
    std::vector<std::string> expected(big.rbegin(), big.rend() - 1);
    expected.push_back(small);
    EXPECT_EQ(listed_ids(), expected);
}

TEST_F(StateStores, ReadingChecksSizeRecordAndSchema) {
    const fs::path folder =
        checkpoints_root / compute_project_storage_key(project, StorageKeyVariant::checkpoints);
    // Has no boardPackageId and no buildTarget, but a member that the record type does not know.
    // Reading must fill in the first two and ignore the third.
    const std::string record =
        R"({"schemaVersion":1,"id":"a","projectPath":"p","projectName":"p","reason":"r","createdAt":"t","workspaceJson":"[]","code":"","board":"b","options":"{}","blockCount":1,"extra":true})";
    // Overwrites the same file each time and reads it directly. The "read " prefix tells a success
    // from an error text; what follows it is the board package id, here empty by default.
    const auto read = [&](std::string_view content) {
        write_tree_file(folder / "a.checkpoint.json", content);
        const auto loaded = read_project_checkpoint(folder / "a.checkpoint.json");
        return loaded ? std::string("read ") + loaded->checkpoint.board_package_id : loaded.error().message;
    };
    EXPECT_EQ(read(record), "read ");
    std::string padded = record;
    // Spaces after a JSON value are allowed, so this grows the file to exactly the limit without
    // changing the record. One more space must then be refused for its size.
    padded.resize(k_max_checkpoint_bytes, ' ');
    EXPECT_EQ(read(padded), "read ");
    EXPECT_EQ(read(padded + " "), "Checkpoint exceeds the 5 MiB safety limit");
    // The block count has no default: a record without it is invalid, and so is a negative one.
    const std::string no_count = std::regex_replace(record, std::regex(R"(,"blockCount":1)"), "");
    EXPECT_TRUE(
        read(no_count).starts_with("Invalid checkpoint '" + (folder / "a.checkpoint.json").string() + "': "));
    EXPECT_TRUE(read(std::regex_replace(record, std::regex(R"("blockCount":1)"), R"("blockCount":-1)"))
                    .starts_with("Invalid checkpoint '"));
    // The record is otherwise intact, so the version itself is what gets refused.
    EXPECT_EQ(read(std::regex_replace(record, std::regex(R"("schemaVersion":1)"), R"("schemaVersion":2)")),
              "Unsupported checkpoint schema version 2");

    // The list passes over what it cannot read and over names that are not checkpoint files.
    write_tree_file(folder / "b.checkpoint.json",
                    std::regex_replace(record, std::regex(R"("id":"a")"), R"("id":"b")"));
    // The suffix is matched with its case, so this valid record is passed over.
    write_tree_file(folder / "c.CHECKPOINT.JSON", record);
    // A folder with a fitting name must not break the listing.
    fs::create_directories(folder / "d.checkpoint.json");
    // The file a.checkpoint.json still holds the schema 2 record from the last read, so it is
    // passed over as well and only "b" remains.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"b"});
}

TEST_F(StateStores, IdsAndPathsAreCheckedBeforeFiles) {
    // In order: empty, one character too long, a leading space, a dot, a path that climbs out of
    // the folder, and a letter outside ASCII. The id becomes part of a file name, so each must be
    // refused before the disk is asked.
    for (const std::string& id : {std::string(), std::string(97, 'a'), std::string(" a"), std::string("a.b"),
                                  std::string("../a"), std::string("é")}) {
        // The id is appended by hand because project_args would drop the key for the empty one.
        EXPECT_EQ(rejection("load_project_checkpoint", project_args().substr(0, project_args().size() - 1) +
                                                           ",\"checkpointId\":" + json_text(id) + "}"),
                  "Invalid checkpoint id")
            << id;
    }
    // 96 characters is the longest id allowed; it gets as far as the file lookup, which finds
    // nothing.
    EXPECT_EQ(rejection("load_project_checkpoint", project_args(std::string(96, 'a'))),
              "No such file or directory");
    // Both arguments are bad, and the message shows that the path is checked before the id.
    EXPECT_EQ(rejection("delete_project_checkpoint", R"({"projectPath":" ","checkpointId":"a.b"})"),
              "Project path is required");
    EXPECT_EQ(rejection("list_project_checkpoints", R"({"projectPath":"\t"})"), "Project path is required");

    // The table is already built, yet the new function takes effect, because the root is asked for
    // on each call. The blank path passes the path check without needing a root, so the error
    // comes from in_store and precedes the "required" one.
    context.paths.desktop_data_root = []() -> Result<fs::path> { return fail("no data root"); };
    EXPECT_EQ(rejection("list_project_checkpoints", R"({"projectPath":" "})"), "no data root");
    EXPECT_EQ(rejection("discard_project_recovery_drafts", R"({"projectPath":" "})"), "no data root");
}

// Every recovery command refuses a path that is not a project in the project folders before it reads
// or writes anything, and the baseline tells nothing about such a file.
TEST_F(StateStores, RecoveryCommandsTakeOnlyProjectsInTheProjectFolders) {
    // Lies in the project folder, but is neither a project document nor a folder.
    write_tree_file(temp / "work" / "notes.txt", "private");
    write_tree_file(temp / "elsewhere" / "Blink.zarn", "{}");
    // A linked folder: paths through it look as if they were inside the project folder, while
    // their files are elsewhere.
    fs::create_symlink(temp / "elsewhere", temp / "work" / "linked");
    // A document in the project folders that is a link out of them, or a link to nothing yet.
    fs::create_directories(temp / "work" / "Leak");
    fs::create_symlink(temp / "elsewhere" / "Blink.zarn", temp / "work" / "Leak" / "Leak.zarn");
    // The target does not exist, so the link has to be judged by where it points and not by what
    // it finds there.
    fs::create_symlink(temp / "elsewhere" / "Later.zarn", temp / "work" / "Later.zarn");
    // The rest of a valid draft, closing both objects, so that only the path can be the reason for
    // a refusal.
    const std::string draft_rest =
        R"(,"projectId":null,"diskBaselineHash":"","diskBaselineModifiedAt":null,"workspaceJson":"{}",)"
        R"("sourceCode":"","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","boardPackageId":"",)"
        R"("options":"{}","buildTarget":null,"expectedFullStateHash":null}})";
    // The project folder itself is in the list too: it is a folder, but holds projects and is not
    // one.
    for (const std::string& path :
         {std::string("/etc/passwd"), std::string("/"), (temp / "elsewhere" / "Blink.zarn").string(),
          (temp / "work").string(), (temp / "work" / "notes.txt").string(),
          (temp / "work" / "linked" / "Blink.zarn").string(), (temp / "work" / ".." / "elsewhere" / "Blink.zarn").string(),
          (temp / "work" / "Leak" / "Leak.zarn").string(), (temp / "work" / "Later.zarn").string()}) {
        SCOPED_TRACE(path);
        const std::string at = "{\"projectPath\":" + json_text(path);
        const std::string refusal = "Project path is not a project in the project folders: " + path;
        // Names each command of the table with arguments of the right shape. A command added to
        // the table needs a line here to be covered.
        for (const auto& [name, arguments] : std::initializer_list<std::pair<std::string_view, std::string>>{
                 {"get_project_recovery_baseline", at + R"(,"projectId":null})"},
                 {"create_project_checkpoint", create_input(path)},
                 {"list_project_checkpoints", at + "}"},
                 {"load_project_checkpoint", at + R"(,"checkpointId":"a"})"},
                 {"delete_project_checkpoint", at + R"(,"checkpointId":"a"})"},
                 {"save_recovery_draft", R"({"input":)" + at + draft_rest},
                 {"list_recovery_drafts", at + "}"},
                 {"load_recovery_draft", at + R"(,"draftId":"a"})"},
                 {"delete_recovery_draft", at + R"(,"draftId":"a"})"},
                 {"discard_project_recovery_drafts", at + "}"},
             }) {
            EXPECT_EQ(rejection(name, arguments), refusal) << name;
        }
    }
    // Had one refused call got as far as creating or saving, its store folder would exist by now.
    EXPECT_FALSE(fs::exists(checkpoints_root));
    EXPECT_FALSE(fs::exists(temp / "desktop" / "recovery-drafts-v1"));
    // The counterpart to the refusals: the same command answers for a real project inside the
    // folder.
    write_tree_file(project, "{}");
    EXPECT_TRUE(answer("get_project_recovery_baseline", project_args().substr(0, project_args().size() - 1) +
                                                            R"(,"projectId":null})")
                    .as_object()
                    .find("sha256"));
    // A link that stays inside the project folders is a project there.
    fs::create_symlink(project, temp / "work" / "Alias.zarn");
    // The link is followed and its target lies inside the project folder, so it is accepted,
    // unlike Leak.zarn above.
    EXPECT_TRUE(answer("get_project_recovery_baseline",
                       "{\"projectPath\":" + json_text((temp / "work" / "Alias.zarn").string()) +
                           R"(,"projectId":null})")
                    .as_object()
                    .find("sha256"));
}

TEST_F(StateStores, DiscardRemovesEveryDraftOfTheProjectOnly) {
    const fs::path drafts = temp / "desktop" / "recovery-drafts-v1";
    const fs::path mine = drafts / compute_project_storage_key(project, StorageKeyVariant::drafts);
    // The path differs by one character at the end, which gives an unrelated key and so a separate
    // folder.
    const fs::path other = drafts / compute_project_storage_key(project + "2", StorageKeyVariant::drafts);
    write_tree_file(mine / "a.draft.json", "{}");
    // Lies one level deeper, so the discard has to remove the folder as a tree and not just the
    // drafts at its top.
    write_tree_file(mine / "_quarantine" / "b.draft.json", "{}");
    write_tree_file(other / "c.draft.json", "{}");
    EXPECT_TRUE(answer("discard_project_recovery_drafts", project_args()).is_null());
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(other / "c.draft.json"));
    // The folder is gone by now; discarding nothing is a success as well.
    EXPECT_TRUE(answer("discard_project_recovery_drafts", project_args()).is_null());
    EXPECT_EQ(rejection("discard_project_recovery_drafts", R"({"projectPath":"  "})"),
              "Project path is required");
}

TEST(ProjectStorage, KeysFollowTheNormalisedPath) {
    const auto drafts = [](std::string_view path) {
        return compute_project_storage_key(path, StorageKeyVariant::drafts);
    };
    const auto checkpoints = [](std::string_view path) {
        return compute_project_storage_key(path, StorageKeyVariant::checkpoints);
    };
    EXPECT_EQ(drafts(" /w/Blink.zarn\t"), drafts("/w/Blink.zarn"));
    // Backslashes count as slashes on Linux too, so a path written the Windows way gets the same
    // key in either form.
    EXPECT_EQ(drafts(R"(C:\Work\Blink.zarn)"), drafts("C:/Work/Blink.zarn"));
    // The final backslash turns into a slash and stays, and the key differs from that of the path
    // without it.
    EXPECT_NE(drafts(R"(C:\Work\Blink.zarn\)"), drafts("C:/Work/Blink.zarn"));
    EXPECT_EQ(drafts("   "), hash::sha256_hex(""));
    // Linux file names keep case: two spellings are two projects in both stores.
    EXPECT_NE(drafts("/w/Blink.zarn"), drafts("/w/blink.zarn"));
    EXPECT_NE(checkpoints("/w/Blink.zarn"), checkpoints("/w/blink.zarn"));
    // Where case is kept, both variants give one key for a path; the stores stay apart by their
    // root folders.
    EXPECT_EQ(checkpoints("/w/Blink.zarn"), drafts("/w/Blink.zarn"));

    // Where file names fold case, the drafts store folds ASCII letters only, the checkpoint store all.
    const auto key_text = [](std::string_view text, StorageKeyVariant variant, FileNameCase file_name_case) {
        // Takes the file name case as an argument, so folding can be tested on Linux, where the
        // computed keys keep case.
        return project_storage_key_text(text, variant, file_name_case);
    };
    // C3 84 is Ä in UTF-8 and C3 A4 is ä. The drafts key lowers C, W and B but leaves Ä alone; the
    // checkpoints key lowers it too.
    EXPECT_EQ(key_text("C:\\Work\\\xC3\x84.zarn", StorageKeyVariant::drafts, FileNameCase::folded),
              "c:/work/\xC3\x84.zarn");
    EXPECT_EQ(key_text("C:\\Work\\\xC3\x84.zarn", StorageKeyVariant::checkpoints, FileNameCase::folded),
              "c:/work/\xC3\xA4.zarn");
    EXPECT_EQ(key_text("C:\\Work\\\xC3\x84.zarn", StorageKeyVariant::checkpoints, FileNameCase::kept),
              "C:/Work/\xC3\x84.zarn");

    // An existing file is keyed by its canonical path, however it is reached.
    zarn::testing::TempDir temp;
    // The temporary folder may itself be reached through a link. Starting from its canonical form
    // is what lets the key taken before the file exists equal the one taken after.
    const fs::path real = fs::canonical(temp.path()) / "Real.zarn";
    const std::string before = drafts(real.string());
    write_tree_file(real, "{}");
    fs::create_symlink(real, temp.path() / "link.zarn");
    // The link has another file name, so equal keys show that it is resolved before the key is
    // made.
    EXPECT_EQ(drafts((temp.path() / "link.zarn").string()), drafts(real.string()));
    EXPECT_EQ(drafts((temp.path() / "." / "Real.zarn").string()), drafts(real.string()));
    EXPECT_EQ(before, drafts(real.string()));  // on Linux the canonical form of an absolute path is itself
}

TEST(ProjectStorage, DisplayNames) {
    // Only the last extension is cut, so archive.tar.zarn keeps its .tar, and a name that is
    // nothing but .zarn is kept whole. Paths without a file name, blank stems and bytes that are
    // not UTF-8 fall back to "Untitled". Spaces around a real name stay: blankness is tested, but
    // the name is not trimmed.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/w/Blink.zarn", "Blink"},     {"/w/archive.tar.zarn", "archive.tar"},
        {"/w/.zarn", ".zarn"},          {"/", "Untitled"},
        {"/w/..", "Untitled"},          {"/w/   .zarn", "Untitled"},
        {"/w/ Robot .zarn", " Robot "}, {"/w/\xFF.zarn", "Untitled"},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(derive_project_display_name(path), name) << path;
    }
}

}  // namespace
}  // namespace zarn::app::projects::state_stores
