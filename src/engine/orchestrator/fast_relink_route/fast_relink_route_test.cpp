/*
 * Checks the gate and the fallback of the relink route without running a real relink. The fallback
 * tests build a small tree in a temporary folder, pass in a made-up failure message, and then
 * compare the recorded log lines, the returned error and what is left on disk.
 */
#include "engine/orchestrator/fast_relink_route/fast_relink_route.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// Keeps log lines in the order they arrive and drops progress, which these tests do not examine.
struct RecordedSink final : BuildEventSink {
    void log_line(std::string_view line) override { lines.emplace_back(line); }
    void progress(float, std::string_view) override {}
    std::vector<std::string> lines;
};

// Starts from the one accepted combination and breaks a single condition at a time, so each
// refusal has just one possible cause.
TEST(FastRelinkRoute, TriedOnceOnTheFirstAttemptOfAnUnlockedBuildTheGateAllows) {
    CompileRequest request;
    exact_match::AttemptFacts facts;
    facts.fast_relink_probe_allowed = true;
    EXPECT_TRUE(takes_fast_relink_route(request, 0, facts));
    EXPECT_FALSE(takes_fast_relink_route(request, 1, facts));
    request.locked = true;
    EXPECT_FALSE(takes_fast_relink_route(request, 0, facts));
    // Unlocked again so that the last refusal can come only from the gate fact.
    request.locked = false;
    facts.fast_relink_probe_allowed = false;
    EXPECT_FALSE(takes_fast_relink_route(request, 0, facts));
}

// The two cases take opposite branches: a compile failure adds the raw detail line and keeps the
// property file, while a property failure adds the invalidation line and loses the file.
TEST(FastRelinkRoute, AFallbackLogsWhyKeepsOrDropsThePropertiesAndEmptiesTheBuildFolder) {
    const struct {
        std::string name;
        std::string failure;
        std::vector<std::string> lines;
        bool properties_kept;
    } cases[] = {
        {"compiler error",
         "sketch compile failed: compile failed: x.ino:1: error",
         {"[ZARN_DIAG] fast_relink_fallback_code=compiler\n",
          "[Timing WARN] Fast Relink bypassed, falling back to arduino-cli compile:\nCompilation bypassed "
          "due to "
          "error; falling back to arduino-cli to confirm.\n",
          "[DIAG] Fast Relink raw failure detail:\nsketch compile failed: compile failed: x.ino:1: error\n"},
         true},
        {"property listing",
         "show-properties failed: no platform",
         {"[ZARN_DIAG] fast_relink_fallback_code=properties\n",
          "[Timing WARN] Fast Relink bypassed, falling back to arduino-cli compile:\nshow-properties failed: "
          "no "
          "platform\n",
          "[WARN] Fast Relink metadata cache invalidated due to property resolution error.\n"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's removed or leftover files from affecting the
        // next.
        const TempDir dir;
        RunLayout layout;
        layout.build_folder = dir / "build";
        layout.relink_properties_file = dir / "relink_props_K_qfast2.json";
        // The file sits one level down, so an empty folder afterwards shows that nested content
        // was removed too.
        write_tree_file(layout.build_folder / "core/core.a", "x");
        write_tree_file(layout.relink_properties_file, "{}");
        RecordedSink sink;
        ASSERT_TRUE(fall_back_from_fast_relink(sink, layout, Error{c.failure}, {}));
        std::vector<std::string> expected = c.lines;
        // This line ends both cases, because the folder is reset whatever the failure was.
        expected.emplace_back(
            "[INFO] Fast Relink fallback guard: cleared the target build directory before Arduino CLI "
            "fallback.\n");
        // Comparing the whole list also fixes the order and catches extra lines, such as a raw
        // detail line in the property case.
        EXPECT_EQ(sink.lines, expected);
        // The reset must leave the folder itself in place, not just remove it with its content.
        EXPECT_TRUE(fs::is_directory(layout.build_folder));
        EXPECT_TRUE(fs::is_empty(layout.build_folder));
        EXPECT_EQ(fs::exists(layout.relink_properties_file), c.properties_kept);
    }
}

// Clearing through a link would delete files outside the run's own folder, so the fallback has to
// return an error instead.
TEST(FastRelinkRoute, AFallbackRefusesABuildFolderThatIsALink) {
    const TempDir dir;
    RunLayout layout;
    write_tree_file(dir / "elsewhere/core/core.a", "x");
    layout.build_folder = dir / "build";
    fs::create_directory_symlink(dir / "elsewhere", layout.build_folder);
    RecordedSink sink;
    const Result<void> refused = fall_back_from_fast_relink(sink, layout, Error{"link failed: x"}, {});
    // Must be an ASSERT, since the next check reads the error, which exists only on failure.
    ASSERT_FALSE(refused);
    // "link failed: x" holds none of the markers, so it reaches the refusal message unchanged.
    EXPECT_EQ(refused.error().message,
              "refusing to compile with partial Fast Relink state after fallback: link failed: x");
    // The file behind the link must survive, which shows that the refusal came before any deletion
    // there.
    EXPECT_TRUE(fs::exists(dir / "elsewhere/core/core.a"));
}

}  // namespace
}  // namespace zarn::engine::orchestrator
