/*
 * Checks the compile acceleration settings from the stored file up to the job count a build uses.
 * The tests that touch the disk each work below a temporary root of their own, so no settings file
 * or lock passes from one to the next. Documents the writer would never produce are put in place
 * as raw text. Valid ones go through the locked save, and the results are read back through the
 * public readers. The board list, submitted settings and job count rules are pure functions,
 * tested on values alone.
 */
#include "app/accel/compile_state/compile_accel_settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/accel/compile_state/state_lock.hpp"
#include "base/json/codec.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Bypasses the settings writer and its lock, so a test can place malformed JSON or invalid UTF-8
// at the exact path the readers use.
void store(const fs::path& root, std::string_view text) {
    testing::write_tree_file(compile_accel_settings_path(root), text);
}

// Every other field keeps its default, and the boards are not normalised here, so a test can pass
// in repeats and bad names.
CompileAccelSettings with_boards(std::vector<std::string> boards) {
    CompileAccelSettings settings;
    settings.prewarm_boards = std::move(boards);
    return settings;
}

TEST(CompileAccelSettings, ReadsStoredDocumentsAndRefusesMalformedOnes) {
    struct Case {
        std::string text;
        std::string expected;  // the settings as compact JSON, or the error message
    };
    // Absent members take their defaults and unknown ones such as "other" are ignored. A stored
    // concurrency of 0 stays 0, since only submitted settings are raised to 1. A repeated key,
    // 4294967296 (one above the 32-bit maximum), a negative count and trailing text are parse
    // errors, while the invalid byte 0xff already fails as a read error.
    const std::vector<Case> cases = {
        {R"({"max_jobs":4})",
         R"({"max_jobs":4,"cache_limit_mb":2048,"prewarm_boards":[],"prewarm_on_startup":true,"prewarm_debounce_ms":800,"prewarm_concurrency":1})"},
        {R"({"prewarm_concurrency":0,"other":[1]})",
         R"({"max_jobs":0,"cache_limit_mb":2048,"prewarm_boards":[],"prewarm_on_startup":true,"prewarm_debounce_ms":800,"prewarm_concurrency":0})"},
        {R"({"max_jobs":1,"max_jobs":2})", "parse compile acceleration settings"},
        {R"({"max_jobs":4294967296})", "parse compile acceleration settings"},
        {R"({"max_jobs":-1})", "parse compile acceleration settings"},
        {R"({"max_jobs":1} x)", "parse compile acceleration settings"},
        {"{\"prewarm_boards\":[\"\xff\"]}", "read compile acceleration settings"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        const TempDir root;
        store(root.path(), row.text);
        const auto read = read_compile_accel_settings_file(root.path());
        EXPECT_EQ(read ? json::serialize(*read) : read.error().message, row.expected);
        // The lenient reader must agree with the strict one on success and fall back to the
        // default of 0 on failure, even where the bad text holds a usable-looking count, as in the
        // row with 1 and trailing text.
        EXPECT_EQ(read_compile_accel_settings(root.path()).max_jobs, read ? read->max_jobs : 0u);
    }
}

TEST(CompileAccelSettings, MissingFileReadsAsDefaultsAndLoadCreatesIt) {
    const TempDir root;
    EXPECT_EQ(read_compile_accel_settings_file(root.path()).value(), CompileAccelSettings{});
    // A plain read leaves the disk alone; only the load below creates the file.
    EXPECT_FALSE(fs::exists(compile_accel_settings_path(root.path())));
    EXPECT_EQ(load_compile_accel_settings(root.path()), CompileAccelSettings{});
    EXPECT_EQ(
        testing::read_file(compile_accel_settings_path(root.path())),
        "{\n  \"max_jobs\": 0,\n  \"cache_limit_mb\": 2048,\n  \"prewarm_boards\": [],\n"
        "  \"prewarm_on_startup\": true,\n  \"prewarm_debounce_ms\": 800,\n  \"prewarm_concurrency\": 1\n}");
}

TEST(CompileAccelSettings, WritesUpToTheSizeLimitAndKeepsTheOldFileBeyondIt) {
    const TempDir root;
    CompileAccelSettings settings;
    settings.prewarm_boards = {"x"};
    // The pretty size with a one-letter board, less that letter, is what everything around the
    // name takes. A name of limit minus frame letters, each one byte without escaping, then lands
    // on exactly 131072 bytes.
    const std::size_t frame = json::serialize(settings, json::Layout::pretty).size() - 1;
    settings.prewarm_boards = {std::string(k_compile_accel_settings_max_bytes - frame, 'a')};
    ASSERT_EQ(json::serialize(settings, json::Layout::pretty).size(), k_compile_accel_settings_max_bytes);
    const auto saved = save_compile_accel_settings(root.path(), settings);
    ASSERT_TRUE(saved) << saved.error().message;
    // The save keeps the name as given although it is no FQBN: bounding the list is left to the
    // callers that normalise.
    EXPECT_EQ(read_compile_accel_settings_file(root.path()).value(), settings);

    // One more letter makes 131073 bytes, the smallest document that must be refused.
    CompileAccelSettings larger = settings;
    larger.prewarm_boards.front().push_back('a');
    const auto refused = save_compile_accel_settings(root.path(), larger);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refusing to write oversized compile acceleration settings");
    EXPECT_EQ(read_compile_accel_settings_file(root.path()).value(), settings);
    // No temporary file stays behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(compile_state_dir(root.path()))) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // The lock file stays after its release, so it belongs in the expected listing.
    EXPECT_EQ(names, (std::vector<std::string>{".compile_metrics.jsonl.lock", "compile_accel.json"}));
}

// An update reads before it writes, so text it cannot parse stops it, and the user's file survives
// byte for byte instead of being replaced by defaults.
TEST(CompileAccelSettings, CorruptDocumentBlocksEveryChange) {
    const TempDir root;
    store(root.path(), "{\"max_jobs\":");
    const auto added = add_prewarm_target(root.path(), "arduino:avr:uno");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, "parse compile acceleration settings");
    EXPECT_EQ(testing::read_file(compile_accel_settings_path(root.path())), "{\"max_jobs\":");
}

TEST(CompileAccelSettings, BusyLockFileFailsTheUpdate) {
    const TempDir root;
    const fs::path state_dir = compile_state_dir(root.path());
    fs::create_directories(state_dir);
    // Held until the end of the test. Settings and metrics share this lock, and it excludes a
    // second descriptor even within the same process.
    const platform::fs::Fd held = lock_compile_metrics(state_dir).value();
    const auto saved = save_compile_accel_settings(root.path(), CompileAccelSettings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message,
              "lock compile metrics " + (state_dir / k_compile_metrics_lock_name).string());
    EXPECT_FALSE(fs::exists(compile_accel_settings_path(root.path())));
}

TEST(CompileAccelSettings, LearnedBoardMovesToTheFront) {
    const TempDir root;
    ASSERT_TRUE(save_compile_accel_settings(
        root.path(), with_boards({"arduino:avr:uno", "arduino:avr:nano", "arduino:avr:mega"})));
    // False because the board is already stored, yet it still moves from third to first. The new
    // board then goes ahead of it, and the others keep their order.
    EXPECT_EQ(add_prewarm_target(root.path(), "arduino:avr:mega"), false);
    EXPECT_EQ(add_prewarm_target(root.path(), "arduino:avr:micro"), true);
    EXPECT_EQ(read_compile_accel_settings(root.path()).prewarm_boards,
              (std::vector<std::string>{"arduino:avr:micro", "arduino:avr:mega", "arduino:avr:uno",
                                        "arduino:avr:nano"}));
}

// The board of every compile is learned again: where it already leads the list the stored file stays
// the one on disk (a rewrite replaces it through a new file), and a real change still reaches it.
TEST(CompileAccelSettings, RelearningTheLeadingBoardLeavesTheFileInPlace) {
    const TempDir root;
    ASSERT_TRUE(
        save_compile_accel_settings(root.path(), with_boards({"arduino:avr:uno", "arduino:avr:nano"})));
    const fs::path path = compile_accel_settings_path(root.path());
    // Comparing contents would miss a rewrite with equal bytes. A replacement exists beside the
    // old file before taking its name, so it has a different inode number.
    const auto inode = [&path] {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
    };
    const ino_t stored = inode();
    EXPECT_EQ(add_prewarm_target(root.path(), "arduino:avr:uno"), false);
    EXPECT_EQ(inode(), stored);
    // The result tells whether the board was new, not whether the file was written: here it is
    // false and the file is replaced.
    EXPECT_EQ(add_prewarm_target(root.path(), "arduino:avr:nano"), false);
    EXPECT_NE(inode(), stored);
    EXPECT_EQ(read_compile_accel_settings(root.path()).prewarm_boards,
              (std::vector<std::string>{"arduino:avr:nano", "arduino:avr:uno"}));
}

TEST(CompileAccelSettings, PrewarmListsStayBounded) {
    // Ten bases with four options each stay within the limit per base, so only the total of 32
    // cuts: bases 0 to 7 remain whole.
    std::vector<std::string> forty;
    for (int base = 0; base < 10; ++base) {
        for (int option = 0; option < 4; ++option) {
            forty.push_back(fmt::format("p:a:b{}:o={}", base, option));
        }
    }
    const std::vector<std::string> kept = normalize_prewarm_boards(forty);
    EXPECT_EQ(kept, std::vector<std::string>(forty.begin(), forty.begin() + 32));

    // The padded entry trims to a repeat of the first and uses up no place. o=4 is the fourth
    // distinct entry of the base, so o=5 and the plain board are dropped.
    EXPECT_EQ(normalize_prewarm_boards({"p:a:b:o=1", "p:a:b:o=2", " p:a:b:o=1 ", "p:a:b:o=3", "bad",
                                        "p:a:b:o=4", "p:a:b:o=5", "p:a:b"}),
              (std::vector<std::string>{"p:a:b:o=1", "p:a:b:o=2", "p:a:b:o=3", "p:a:b:o=4"}));

    // Installed boards are matched by base: a:b:c:opt=1 stays because a:b:c is installed. The
    // recent board leads, and b:b:b, x:y:z and c:d:e go for want of an installed base.
    EXPECT_EQ(
        merge_prewarm_boards({"x:y:z", "a:b:old", "c:d:e"}, {"b:b:b", "a:b:c:opt=1"}, {"a:b:c", "a:b:old"}),
        (std::vector<std::string>{"a:b:c:opt=1", "a:b:old"}));
}

TEST(CompileAccelSettings, SubmittedSettingsAreCleaned) {
    struct Case {
        std::uint64_t debounce;
        std::uint32_t concurrency;
        std::uint64_t stored_debounce;
        std::uint32_t stored_concurrency;
    };
    // Both limits are lower bounds only: 199 rises to 200 and 200 stays, while a concurrency of 9
    // passes unchanged.
    for (const Case& row :
         std::vector<Case>{{0, 0, 200, 1}, {199, 9, 200, 9}, {200, 1, 200, 1}, {1000, 4, 1000, 4}}) {
        SCOPED_TRACE(row.debounce);
        CompileAccelSettings submitted = with_boards({"arduino:avr:uno", "arduino:avr:uno", "bad"});
        submitted.max_jobs = 3;
        submitted.cache_limit_mb = 0;
        submitted.prewarm_debounce_ms = row.debounce;
        submitted.prewarm_concurrency = row.concurrency;
        const CompileAccelSettings cleaned = normalize_submitted_settings(submitted);
        EXPECT_EQ(cleaned.prewarm_debounce_ms, row.stored_debounce);
        EXPECT_EQ(cleaned.prewarm_concurrency, row.stored_concurrency);
        EXPECT_EQ(cleaned.prewarm_boards, std::vector<std::string>{"arduino:avr:uno"});
        EXPECT_EQ(cleaned.max_jobs, 3u);
        // A cache limit of 0 is passed on as submitted, not replaced by the default of 2048.
        EXPECT_EQ(cleaned.cache_limit_mb, 0u);
    }
}

TEST(CompileAccelSettings, EffectiveJobsFollowTheStoredCount) {
    struct Case {
        std::uint32_t stored;
        std::uint32_t cores;
        std::optional<std::string_view> respect;
        std::uint32_t expected;
    };
    // A stored 0 means automatic: the core count, at most 16 and at least 1, so 24 cores give 16
    // and unknown cores give 1. A stored 8 on 12 cores also becomes 12, unless the variable says
    // true, where blanks and case do not matter and "2" does not count. Other stored counts hold
    // as they are, even 32 on 12 cores.
    const std::vector<Case> cases = {
        {0, 12, std::nullopt, 12}, {8, 12, std::nullopt, 12},  {8, 12, " Yes ", 8},
        {8, 12, "2", 12},          {32, 12, std::nullopt, 32}, {0, 24, std::nullopt, 16},
        {8, 8, std::nullopt, 8},   {0, 0, std::nullopt, 1},    {3, 12, std::nullopt, 3},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(fmt::format("{} on {} cores", row.stored, row.cores));
        CompileAccelSettings settings;
        settings.max_jobs = row.stored;
        EXPECT_EQ(effective_max_jobs(settings, row.cores, row.respect), row.expected);
    }
}

}  // namespace
}  // namespace zarn::app::accel
