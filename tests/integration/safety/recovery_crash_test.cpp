// corvane killed with SIGKILL at random moments while it saves recovery drafts and creates
// checkpoints, then started again on the same data roots: whatever it answered and retention keeps is
// still there, whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <random>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "tests/support/loopback_page.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

const fs::path k_corvane = program_path("corvane");
// Rounds after the first also start up on whatever the previous kill left on disk, so startup on
// interrupted work is exercised as well as saving.
constexpr int k_rounds = 6;
// Requests sent per round under ids 1 to 12. At most 11 answers are read before the kill, so at
// least one save per round stays unconfirmed.
constexpr int k_burst = 12;
// Large enough that a write takes a while, so kills land inside writes as well as between them.
constexpr std::size_t k_payload_bytes = 512 * 1024;

// What the test remembers of a draft or checkpoint, taken either from a save's answer or from a
// listing. Records are ordered by created_at, with id breaking ties.
struct Stored {
    std::string id;
    std::string created_at;
};

// Without a URL line the page is built from an empty string, so callers check the returned pointer
// before using it.
std::unique_ptr<Page> page_of(const HeadlessRun& run) {
    return Page::of_listening_line(run.url_line().value_or(""));
}

// Builds the input of one save. The state number goes into the source text and the workspace, and
// into blockCount for a checkpoint, so saves with different numbers never carry equal content.
// Drafts pass the source as sourceCode, checkpoints as code.
json::Value input_of(const fs::path& project, int state, bool draft) {
    const std::string code = fmt::format("// state {}\n", state) + std::string(k_payload_bytes, 'x');
    // The doubled braces are fmt escapes: state 7 gives {"state":7}.
    const std::string workspace = fmt::format(R"({{"state":{}}})", state);
    if (draft) {
        return json::Value(arguments({{"projectPath", json::Value(project.string())},
                                      {"projectId", json::Value()},
                                      {"diskBaselineHash", json::Value("")},
                                      {"diskBaselineModifiedAt", json::Value()},
                                      {"workspaceJson", json::Value(workspace)},
                                      {"sourceCode", json::Value(code)},
                                      {"board", json::Value("arduino:avr:uno")},
                                      {"fqbn", json::Value("arduino:avr:uno")},
                                      {"boardPackageId", json::Value("arduino:avr:uno")},
                                      {"options", json::Value("{}")},
                                      {"buildTarget", json::Value()},
                                      {"expectedFullStateHash", json::Value()}}));
    }
    return json::Value(arguments({{"projectPath", json::Value(project.string())},
                                  {"reason", json::Value("manual")},
                                  {"workspaceJson", json::Value(workspace)},
                                  {"code", json::Value(code)},
                                  {"board", json::Value("arduino:avr:uno")},
                                  {"options", json::Value("{}")},
                                  {"blockCount", json::Value(state)}}));
}

// Returns a reference into the answer, which must outlive it. The lookup is not checked, so ok has
// to be asserted first.
const json::Object& result_of(const json::Value& answer) {
    return answer.as_object().find("result")->as_object();
}

std::vector<Stored> listed(Page& page, int id, std::string_view command, const fs::path& project) {
    const json::Value answer =
        page.call(id, command, arguments({{"projectPath", json::Value(project.string())}}));
    EXPECT_TRUE(answer.as_object().find("ok")->as_bool()) << json::write(answer);
    std::vector<Stored> found;
    for (const json::Value& entry : answer.as_object().find("result")->as_array()) {
        found.push_back(
            {entry.as_object().find("id")->as_string(), entry.as_object().find("createdAt")->as_string()});
    }
    return found;
}

// Each answered file is listed, or retention has since kept `kept` newer ones in its place.
void expect_kept(const std::vector<Stored>& answered, const std::vector<Stored>& found, std::size_t kept) {
    for (const Stored& stored : answered) {
        // The pairs compare as text, time first and id second, so this follows creation order only
        // while the timestamps sort as strings.
        const auto newer = std::ranges::count_if(found, [&](const Stored& other) {
            return std::tie(other.created_at, other.id) > std::tie(stored.created_at, stored.id);
        });
        const bool present =
            std::ranges::any_of(found, [&](const Stored& other) { return other.id == stored.id; });
        // With kept at 3, an answered draft may be missing only if the listing holds at least
        // three later ones. Saves whose answers were never read count as newer too, because they
        // also take up retention places.
        EXPECT_TRUE(present || static_cast<std::size_t>(newer) >= kept) << stored.id;
    }
}

// Looks at the folder's direct entries only. Opening a missing folder throws, so the caller checks
// that it exists.
std::size_t count_named(const fs::path& folder, std::string_view suffix) {
    return static_cast<std::size_t>(
        std::ranges::count_if(fs::directory_iterator(folder), [&](const fs::directory_entry& entry) {
            return entry.path().filename().string().ends_with(suffix);
        }));
}

TEST(RecoveryCrashSafety, KilledMidBurstKeepsEveryAnsweredDraftAndCheckpointWhole) {
    TempDir temp;
    const auto environment = isolated_environment(temp / "home");
    // In the projects folder of the instance: the stores keep records of projects there only.
    const fs::path project = fs::canonical(temp.path()) / "home" / "projects" / "Blink.zarn";
    write_tree_file(project, "{}");
    // Seeded anew on each run, so the kill points differ and a failure may not repeat at once.
    std::mt19937 random(std::random_device{}());
    std::vector<Stored> drafts;
    std::vector<Stored> checkpoints;
    // Counts on across rounds, up to 72, so no two saves of the whole test share their content.
    int state = 0;
    for (int round = 0; round < k_rounds; ++round) {
        HeadlessRun run(k_corvane, environment);
        std::unique_ptr<Page> page = page_of(run);
        ASSERT_TRUE(page) << run.output();
        for (int id = 1; id <= k_burst; ++id) {
            // The kinds alternate and the round flips which goes first: round 0 sends a checkpoint
            // as id 1, round 1 a draft. That makes six of each per round.
            const bool draft = (id + round) % 2 == 0;
            page->send(id, draft ? "save_recovery_draft" : "create_project_checkpoint",
                       arguments({{"input", input_of(project, ++state, draft)}}));
        }
        // Both bounds are included: 0 kills without waiting for an answer, 11 leaves just the last
        // one unread.
        const int answered = std::uniform_int_distribution<int>(0, k_burst - 1)(random);
        for (int id = 1; id <= answered; ++id) {
            const json::Value answer = page->answer(id);
            ASSERT_TRUE(answer.as_object().find("ok")->as_bool()) << json::write(answer);
            // The summary itself tells the kind: one with fullStateHash is filed as a draft, the
            // rest as checkpoints.
            const json::Object& summary = result_of(answer);
            (summary.find("fullStateHash") != nullptr ? drafts : checkpoints)
                .push_back({summary.find("id")->as_string(), summary.find("createdAt")->as_string()});
        }
        // SIGKILL cannot be caught, so the program gets no chance to finish a write or tidy up.
        ASSERT_EQ(::kill(static_cast<pid_t>(run.pid()), SIGKILL), 0);
    }

    HeadlessRun run(k_corvane, environment);
    std::unique_ptr<Page> page = page_of(run);
    ASSERT_TRUE(page) << run.output();
    int next_id = 0;
    const std::vector<Stored> listed_drafts = listed(*page, ++next_id, "list_recovery_drafts", project);
    const std::vector<Stored> listed_checkpoints =
        listed(*page, ++next_id, "list_project_checkpoints", project);
    // Thirty-six saves of each kind were sent, so both limits, 3 drafts and 20 checkpoints, can be
    // exceeded and older answered records may be gone.
    expect_kept(drafts, listed_drafts, 3);
    expect_kept(checkpoints, listed_checkpoints, 20);
    // Loads whatever is listed, including saves whose answers were never read: a record that shows
    // up in the list must be complete.
    for (const Stored& draft : listed_drafts) {
        const json::Value answer = page->call(
            ++next_id, "load_recovery_draft",
            arguments({{"projectPath", json::Value(project.string())}, {"draftId", json::Value(draft.id)}}));
        EXPECT_TRUE(answer.as_object().find("ok")->as_bool()) << json::write(answer);
    }
    for (const Stored& checkpoint : listed_checkpoints) {
        const json::Value answer = page->call(++next_id, "load_project_checkpoint",
                                              arguments({{"projectPath", json::Value(project.string())},
                                                         {"checkpointId", json::Value(checkpoint.id)}}));
        EXPECT_TRUE(answer.as_object().find("ok")->as_bool()) << json::write(answer);
    }
    const fs::path desktop = temp / "home" / "desktop";
    // The folder name is the hash of the project path as text. The path was made canonical at the
    // start so that a symlinked temporary folder does not lead to another hash.
    const fs::path draft_folder = desktop / "recovery-drafts-v1" / hash::sha256_hex(project.string());
    const fs::path checkpoint_folder =
        desktop / "project-checkpoints-v1" / hash::sha256_hex(project.string());
    EXPECT_FALSE(fs::exists(draft_folder / "_quarantine"));
    // If the kills came early enough no checkpoint was ever written, and the folder may not exist.
    if (fs::exists(checkpoint_folder)) {
        // Equal counts mean that no checkpoint file on disk is left out of the list.
        EXPECT_EQ(count_named(checkpoint_folder, ".checkpoint.json"), listed_checkpoints.size());
        // A checkpoint save the kill cut short leaves nothing behind once the next start lists them.
        EXPECT_EQ(count_named(checkpoint_folder, ".tmp"), 0U);
    }

    // Temporary files of interrupted saves go once they are an hour old, not before.
    fs::create_directories(draft_folder);
    const std::string random_part(32, 'a');
    write_file(draft_folder / (".old." + random_part + ".tmp"), "partial");
    write_file(draft_folder / (".new." + random_part + ".tmp"), "partial");
    // The two entries are access and modification time. 7200 seconds is two hours, past the
    // one-hour limit, while the .new file keeps its fresh time.
    const timespec hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (draft_folder / (".old." + random_part + ".tmp")).c_str(), hours_ago, 0),
              0);
    // Called for its side effect: listing is what clears out the old temporary file.
    listed(*page, ++next_id, "list_recovery_drafts", project);
    EXPECT_FALSE(fs::exists(draft_folder / (".old." + random_part + ".tmp")));
    EXPECT_TRUE(fs::exists(draft_folder / (".new." + random_part + ".tmp")));
    page.reset();
    run.stop();
}

}  // namespace
}  // namespace zarn::testing
