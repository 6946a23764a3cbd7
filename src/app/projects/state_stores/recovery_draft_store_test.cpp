/*
 * Runs the draft store against real files in a temporary directory: drafts are saved through the
 * public call, then files are altered, added or aged by hand, and the result is read back by
 * loading, scanning or listing. The fixture holds the store's root and one project file, and its
 * helpers turn listings and the quarantine folder into plain names to compare. Times are passed in
 * as offsets from a fixed start, so order and retention don't hang on how fast a test runs. Closes
 * with a checkpoint store test for the same case of a clock that was set back.
 */
#include "app/projects/state_stores/recovery_draft_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "app/projects/state_stores/checkpoint_store.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "platform/fs/fake_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects::state_stores {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

const system_clock::time_point k_start = sys_days{2026y / 3 / 1};

class RecoveryDraftStore : public ::testing::Test {
protected:
    // Must stay declared before the two paths: members are initialised in declaration order, and
    // both read it.
    TempDir temp;
    // canonical() needs an existing path, so it resolves the temporary directory and the name is
    // appended afterwards.
    fs::path root = fs::canonical(temp.path()) / "recovery-drafts-v1";
    fs::path project = fs::canonical(temp.path()) / "Blink.zarn";

    void SetUp() override { write_file(project, "{}"); }

    // Between calls only the code and the path vary, so for one project equal code means equal
    // editor state and different code a different digest.
    SaveRecoveryDraftInput input(std::string code, const fs::path& path) const {
        return {.project_path = path.string(),
                .project_id = std::nullopt,
                .disk_baseline_hash = "",
                .disk_baseline_modified_at = std::nullopt,
                .workspace_json = R"({"blocks":{}})",
                .source_code = std::move(code),
                .board = "arduino:avr:uno",
                .fqbn = "arduino:avr:uno",
                .board_package_id = "",
                .options = "{}",
                .build_target = std::nullopt,
                .expected_full_state_hash = std::nullopt};
    }
    // Takes the value unchecked, so it suits saves that have to succeed; a save whose error
    // matters calls the store directly.
    RecoveryDraftSummary save(std::string code, system_clock::time_point now) {
        return save_recovery_draft_file(root, input(std::move(code), project), now).value();
    }
    fs::path folder() const { return project_recovery_drafts_dir(root, project.string()); }
    // Keeps the store's order, so tests can compare newest first. Listing also sweeps stale
    // temporary files out of the folder.
    std::vector<std::string> listed(const fs::path& path) const {
        std::vector<std::string> ids;
        const auto summaries = list_recovery_drafts_for_project(root, path.string());
        for (const auto& summary : summaries.value()) {
            ids.push_back(summary.id);
        }
        return ids;
    }
    // Empty when nothing was quarantined yet, since iterating a missing folder would throw. The
    // order is whatever the file system gives.
    std::vector<std::string> quarantined() const {
        std::vector<std::string> names;
        if (fs::exists(folder() / "_quarantine")) {
            for (const auto& entry : fs::directory_iterator(folder() / "_quarantine")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }
};

TEST_F(RecoveryDraftStore, ReadingRefusesEveryInconsistentDraft) {
    const RecoveryDraftSummary saved = save("void setup(){}", k_start);
    const fs::path file = folder() / (saved.id + ".draft.json");
    const std::string good = read_file(file);
    // `from` is a regular expression, hence the escaped brackets in the rows. A pattern that
    // matches nothing leaves the draft good, and a row expecting an error then fails.
    const auto edited = [&](const std::string& from, const std::string& to) {
        return std::regex_replace(good, std::regex(from), to);
    };
    // Skips the seven characters of "sha256:", leaving the 64 digits.
    const std::string hash_digits = saved.full_state_hash.substr(7);
    std::string upper_digits = hash_digits;
    std::ranges::transform(upper_digits, upper_digits.begin(), [](char c) { return std::toupper(c); });
    // An empty message means the draft must load: a digest with a blank in place of its prefix, or
    // bare and in upper case, still normalises to the same value. The last row pads the good text
    // with blanks to 8,388,609 bytes, one past the limit; JSON allows trailing blanks, so size is
    // its one defect.
    const struct {
        std::string content;
        std::string message;
    } cases[] = {
        {edited(R"("fullStateHash":"sha256:)", R"("fullStateHash":" )"), ""},
        {edited("sha256:" + hash_digits, upper_digits), ""},
        {edited(R"("sourceCode":"void setup\(\)\{\}")", R"("sourceCode":"void setup(){ }")"),
         "Recovery draft full-state hash does not match its payload"},
        {edited(R"("id":"[^"]+")", R"("id":"other")"), "Recovery draft id does not match its file name"},
        {edited(R"("schemaVersion":1)", R"("schemaVersion":2)"),
         "Unsupported recovery draft schema version 2"},
        {edited(R"("projectId":"[^"]+")", R"("projectId":" ")"), "Recovery draft has no project id"},
        {edited(R"("createdAt":"[^"]+")", R"("createdAt":"2026-03-01T00:00:00")"),
         "Recovery draft time is invalid: premature end of input"},
        {edited(R"("projectPath":"[^"]+")", R"("projectPath":"/elsewhere/Blink.zarn")"),
         "Recovery draft is stored under the wrong project"},
        {edited(R"("fqbn":"[^"]+")", R"("fqbn":" ")"), "Recovery draft board and FQBN are required"},
        {good + std::string(k_max_recovery_draft_bytes - good.size() + 1, ' '),
         "Recovery draft exceeds the 8 MiB safety limit"},
    };
    for (const auto& row : cases) {
        // Cut short because one row is over 8 MiB.
        SCOPED_TRACE(row.content.substr(0, 300));
        write_file(file, row.content);
        const auto loaded = read_recovery_draft(file);
        EXPECT_EQ(loaded ? std::string() : loaded.error().message, row.message);
    }
    // Wrong JSON shapes: the wording after the prefix is left open, so just the prefix with the
    // file's path is compared.
    for (const auto* content : {R"({"schemaVersion":"1"})", "{\"id\":null}", "[]"}) {
        write_file(file, content);
        const auto loaded = read_recovery_draft(file);
        ASSERT_FALSE(loaded);
        EXPECT_TRUE(loaded.error().message.starts_with("Invalid recovery draft '" + file.string() + "': "))
            << loaded.error().message;
    }
}

TEST_F(RecoveryDraftStore, ScanQuarantinesDamageAndRemovesOnlyStaleTemporaryFiles) {
    const RecoveryDraftSummary saved = save("a", k_start);
    // A valid draft under another name: its id no longer matches the file name, which is enough to
    // count as damage.
    write_file(folder() / "abc.draft.json", read_file(folder() / (saved.id + ".draft.json")));
    write_file(folder() / "x.DRAFT.JSON", "{}");
    // Cuts the time to whole seconds, which can make a file up to a second older than asked, never
    // younger.
    const auto temp_at = [&](const std::string& name, system_clock::time_point written) {
        write_file(folder() / name, "partial");
        const auto seconds = duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, (folder() / name).c_str(), times, 0);
    };
    const std::string hex(32, 'A');
    const system_clock::time_point now = system_clock::now();
    // With now at 10000.5 s this is written at 6400, an age of 3600.5 s, so it's stale; the next
    // one lands on 6401, an age of 3599.5 s, and stays.
    temp_at(".d1." + hex + ".tmp", now - std::chrono::seconds(3600));
    temp_at(".d2." + hex + ".tmp", now - std::chrono::seconds(3599) + std::chrono::milliseconds(1));
    temp_at(".d3." + hex + ".tmp", now + hours(2));
    // 31 digits instead of 32, and below a name without the leading dot: both are old enough, but
    // neither has a writer's temporary name.
    temp_at(".d4." + hex.substr(1) + ".tmp", now - hours(2));
    temp_at("d5." + hex + ".tmp", now - hours(2));
    // Past the years the clock holds: written after now, as one in the future is.
    write_file(folder() / (".d6." + hex + ".tmp"), "partial");
    // A signed 64-bit count of nanoseconds ends near 9.2 billion seconds, so a plain conversion of
    // this time would overflow and could make the file look old.
    const timespec year_2400[2] = {{13'569'465'600, 0}, {13'569'465'600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / (".d6." + hex + ".tmp")).c_str(), year_2400, 0), 0);

    const auto scanned = scan_recovery_drafts(folder(), now).value();
    ASSERT_EQ(scanned.size(), 1U);
    EXPECT_EQ(scanned.front().draft.id, saved.id);
    EXPECT_FALSE(fs::exists(folder() / (".d1." + hex + ".tmp")));
    for (const std::string& name :
         {".d2." + hex + ".tmp", ".d3." + hex + ".tmp", ".d4." + hex.substr(1) + ".tmp", "d5." + hex + ".tmp",
          ".d6." + hex + ".tmp", std::string("x.DRAFT.JSON")}) {
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    }
    const std::vector<std::string> moved = quarantined();
    ASSERT_EQ(moved.size(), 1U);
    EXPECT_TRUE(
        std::regex_match(moved.front(), std::regex(R"(abc\.draft\.json\.\d{13}-[0-9a-f]{32}\.corrupt)")))
        << moved.front();
    // Scanning a missing folder gives an empty list and must not create the folder.
    EXPECT_FALSE(scan_recovery_drafts(temp / "none", now).value().size());
    EXPECT_FALSE(fs::exists(temp / "none"));
}

// A temporary file's age is judged on the disk's clock, its write time as that disk shows it.
TEST_F(RecoveryDraftStore, ATemporaryFileIsStaleOnceTheDisksClockPassedAnHour) {
    platform::fs::testing::FakeDisk disk;
    save("a", k_start);
    const fs::path left = folder() / (".d1." + std::string(32, 'A') + ".tmp");
    write_file(left, "partial");
    // Shows the file survives while fresh, so its later removal can come only from the advanced
    // clock.
    listed(project);
    ASSERT_TRUE(fs::exists(left));
    disk.advance(hours(2));
    listed(project);
    EXPECT_FALSE(fs::exists(left));
}

TEST_F(RecoveryDraftStore, SavesKeepTheNewestThreeAndNeverTheirOwnDraftsVictim) {
    const std::string first = save("A", k_start).id;
    // Same state as the newest draft, so the stored one is answered and no file is added.
    EXPECT_EQ(save("A", k_start + seconds(1)).id, first);
    const std::string b = save("B", k_start + seconds(2)).id;
    // "A" is stored again because the newest draft is now "B"; older equal drafts don't count.
    const std::string a = save("A", k_start + seconds(3)).id;
    EXPECT_EQ(listed(project), (std::vector<std::string>{a, b, first}));
    const std::string c = save("C", k_start + seconds(4)).id;
    EXPECT_EQ(listed(project), (std::vector<std::string>{c, a, b}));

    // The clock was set back: the stored drafts lie in the future, yet the new one is kept and answered.
    const auto earlier = save_recovery_draft_file(root, input("D", project), k_start - hours(1));
    ASSERT_TRUE(earlier) << earlier.error().message;
    // By time alone "D" is the oldest of four and would be dropped. As the draft just written it
    // stays, "b" goes instead, and the listing still sorts by time.
    EXPECT_EQ(listed(project), (std::vector<std::string>{c, a, earlier->id}));
    EXPECT_TRUE(quarantined().empty());
}

TEST_F(RecoveryDraftStore, ProjectsDifferingInCaseKeepSeparateDrafts) {
    const fs::path lower = project.parent_path() / "blink.zarn";
    write_file(lower, "{}");
    const std::string mine = save("mine", k_start).id;
    // Four distinct drafts, one over the limit of three: in a shared folder they would push out
    // the older "mine".
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(
            save_recovery_draft_file(root, input(std::to_string(i), lower), k_start + seconds(i + 1)));
    }
    EXPECT_EQ(listed(project), std::vector<std::string>{mine});
    EXPECT_EQ(listed(lower).size(), 3U);
}

TEST(CheckpointStore, CreationAfterTheClockWasSetBackKeepsTheNewCheckpoint) {
    TempDir temp;
    const CreateProjectCheckpointInput input{.project_path = (temp / "Blink.zarn").string(),
                                             .reason = "manual",
                                             .workspace_json = "{}",
                                             .code = "",
                                             .board = "arduino:avr:uno",
                                             .board_package_id = "",
                                             .options = "{}",
                                             .build_target = std::nullopt,
                                             .block_count = 0};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(create_project_checkpoint_file(temp.path(), input, k_start + hours(1) + seconds(i)));
    }
    const auto created = create_project_checkpoint_file(temp.path(), input, k_start);
    ASSERT_TRUE(created) << created.error().message;
    const auto listed = list_project_checkpoints_for_project(temp.path(), input.project_path).value();
    // Identical inputs are still stored separately: 21 creations leave 20. The new one is the
    // oldest by time, so it's listed last, yet an earlier one was removed in its place.
    EXPECT_EQ(listed.size(), 20U);
    EXPECT_EQ(listed.back().id, created->id);
}

}  // namespace
}  // namespace zarn::app::projects::state_stores
