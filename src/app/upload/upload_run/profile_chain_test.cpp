/*
 * Checks the profile chain without compiling anything: scripted callbacks stand in for the cache
 * query, compile, gate, cancellation and log. run_chain plays a Script through
 * run_upload_profile_chain and returns the result along with the labels compiled and the log text.
 * Two table tests cover chains that end in firmware and chains that end in an error, and a third
 * pins the plan strings and the timing lines. Failures and rejections are keyed by attempt label,
 * so a row must use the exact labels the chain passes to compile.
 */
#include <map>

#include <gtest/gtest.h>

#include "app/upload/upload_run/profile_chain.hpp"
#include "app/upload/upload_run/upload_compile.hpp"

namespace zarn::app::upload {
namespace {

using engine::build_services::CompileProfileKind;
using engine::orchestrator::CompileOutcome;
using forge::ForgeRouteDecision;

// A chain run against scripted compiles and gate answers, keyed by the attempt's label.
struct Script {
    UploadRoute route;
    // Read only when the route allows quick-fast, which is why rows without that flag leave it
    // out.
    bool warm = false;
    // Maps a label to the error message its compile returns; a label that is not listed compiles
    // successfully.
    std::map<std::string, std::string> compile_failures{};
    std::map<std::string, std::string> gate_rejections{};
    std::string cancel_during{};  // the label whose compile sees a cancellation
};

struct ChainRun {
    Result<ProfileChainResult> result;
    // Labels in call order, recorded even for attempts that fail, so a row can prove that a later
    // profile was never started.
    std::vector<std::string> compiled;
    std::string log;
};

// The callbacks capture locals by reference. That holds because the chain runs to its end inside
// this function, and the vector and log are moved out only afterwards.
ChainRun run_chain(const Script& script) {
    std::vector<std::string> compiled;
    std::string log;
    bool cancelled = false;
    const ProfileChainSteps steps{
        .quick_cache_warm = [&] { return script.warm; },
        .compile = [&](CompileProfileKind, std::string_view label) -> Result<CompileOutcome> {
            compiled.emplace_back(label);
            // Once set, the flag stays set, as a real cancellation would. It changes during the
            // compile, so the chain first notices it at the next check after that call. An empty
            // cancel_during matches no label used by the chain.
            cancelled = cancelled || label == script.cancel_during;
            if (const auto failure = script.compile_failures.find(std::string(label));
                failure != script.compile_failures.end()) {
                return fail(failure->second);
            }
            // The label becomes the last part of the build path, which lets the gate and the
            // assertions tell which attempt produced the outcome.
            return CompileOutcome{std::string("/builds/") + std::string(label), ""};
        },
        .gate = [&](const CompileOutcome& outcome) -> Result<void> {
            // Recovers the key from the path: "/builds/shared-fast" gives "shared-fast", which is
            // then looked up among the rejections.
            const std::string label = outcome.build_path.filename().string();
            if (const auto rejection = script.gate_rejections.find(label);
                rejection != script.gate_rejections.end()) {
                return fail(rejection->second);
            }
            return {};
        },
        .cancelled = [&] { return cancelled; },
        .log = [&](std::string_view line) { log += line; },
    };
    auto result = run_upload_profile_chain(script.route, steps);
    return {std::move(result), std::move(compiled), std::move(log)};
}

UploadRoute allow(bool quick, bool shared) {
    return {.kind = ForgeRouteDecision::allow_fast, .quick_fast = quick, .shared_fast = shared, .reasons = {}};
}

TEST(UploadProfileChain, FastProfilesFallThroughUntilReleaseAndReportTheProfileThatBuiltTheFirmware) {
    struct Row {
        std::string name;
        Script script;
        std::vector<std::string> compiled;
        std::string profile;
        std::string log_part;
    };
    // In the cold cache row warm stays false and shared-fast is not allowed, so the list is
    // release alone. The label is still "release-fallback", because the route does allow a fast
    // profile. In the rejected cache row quick-fast compiles, the gate answers "stale", and
    // shared-fast is accepted, so release is not reached.
    const Row rows[] = {
        {"platform route",
         {.route = {}},
         {"release-native"},
         "release",
         "[INFO] Upload Profile: release-native (A/B performance gate, artifact manifest verified)\n"},
        {"cold quick-fast cache",
         {.route = allow(true, false)},
         {"release-fallback"},
         "release",
         "[INFO] Upload: certified QuickFast upload cache is cold; trying the next independently certified "
         "upload-ready profile.\n[INFO] Upload Profile: release (fallback, artifact manifest verified)\n"},
        {"quick-fast compile fails",
         {.route = allow(true, false),
          .warm = true,
          .compile_failures = {{"quick-fast-upload", "relink broke"}}},
         {"quick-fast-upload", "release-fallback"},
         "release",
         "[WARN] Quick-fast upload compile failed: relink broke. Trying shared-fast.\n"},
        {"quick-fast cache rejected",
         {.route = allow(true, true), .warm = true, .gate_rejections = {{"quick-fast-upload", "stale"}}},
         {"quick-fast-upload", "shared-fast"},
         "shared-fast",
         "[WARN] Quick-fast upload artifact gate rejected this cache: stale. Trying shared-fast.\n"
         "[INFO] Upload Profile: shared-fast (artifact manifest verified)\n"},
        {"shared-fast compile fails",
         {.route = allow(false, true), .compile_failures = {{"shared-fast", "no core"}}},
         {"shared-fast", "release-fallback"},
         "release",
         "[WARN] Shared-fast upload compile failed: no core. Falling back to release.\n"},
        {"quick-fast accepted",
         {.route = allow(true, true), .warm = true},
         {"quick-fast-upload"},
         "quick-fast",
         "[INFO] Upload Profile: quick-fast (fast relink, artifact manifest verified)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChainRun ran = run_chain(row.script);
        // Has to be an ASSERT, as the lines below dereference the result.
        ASSERT_TRUE(ran.result) << ran.result.error().message;
        EXPECT_EQ(ran.compiled, row.compiled);
        EXPECT_EQ(ran.result->profile, row.profile);
        EXPECT_EQ(ran.result->optimization,
                  row.profile == "release" ? "platform-default" : "-O1 -g0 -fno-lto");
        // The firmware returned must come from the last attempt made, not from an earlier one that
        // was rejected.
        EXPECT_EQ(ran.result->outcome.build_path, "/builds/" + row.compiled.back());
        // Looks for a fragment, so a row names just the lines it cares about and other log output
        // does not break it.
        EXPECT_NE(ran.log.find(row.log_part), std::string::npos) << ran.log;
    }
}

// Each row ends without firmware, and the compiled list shows how far the chain got before it
// stopped.
TEST(UploadProfileChain, ReleaseFailuresBlockedTargetsAndCancellationsEndTheUpload) {
    struct Row {
        std::string name;
        Script script;
        std::vector<std::string> compiled;
        std::string error;
    };
    // The blocked row expects an empty list, so the refusal must come before any compile. The
    // first cancelled row needs both a compile failure and the cancellation, since that check sits
    // on the failure path. The last row cancels during a compile that succeeds and passes the
    // gate, and so reaches the check before selection.
    const Row rows[] = {
        {"release gate rejection",
         {.route = {}, .gate_rejections = {{"release-native", "Upload blocked: x"}}},
         {"release-native"},
         "Upload blocked: x"},
        {"release compile error",
         {.route = allow(false, true), .compile_failures = {{"shared-fast", "a"}, {"release-fallback", "b"}}},
         {"shared-fast", "release-fallback"},
         "b"},
        {"blocked target",
         {.route = {.kind = ForgeRouteDecision::block, .reasons = {"malformed-fqbn"}}},
         {},
         R"(Zarn Forge blocked this target: ["malformed-fqbn"])"},
        {"cancelled during quick-fast",
         {.route = allow(true, true),
          .warm = true,
          .compile_failures = {{"quick-fast-upload", "cancelled"}},
          .cancel_during = "quick-fast-upload"},
         {"quick-fast-upload"},
         "ZARN_BUILD_CANCELED: upload cancelled during quick-fast compile"},
        {"cancelled after an accepted shared-fast build",
         {.route = allow(false, true), .cancel_during = "shared-fast"},
         {"shared-fast"},
         "ZARN_BUILD_CANCELED: upload cancelled before artifact selection"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChainRun ran = run_chain(row.script);
        ASSERT_FALSE(ran.result);
        // Compared in full rather than by fragment: release errors must arrive without added text,
        // and cancellations must name the exact place.
        EXPECT_EQ(ran.result.error().message, row.error);
        EXPECT_EQ(ran.compiled, row.compiled);
    }
}

TEST(UploadProfileChain, PlansAndTimingLinesReadAsTheLogShowsThem) {
    EXPECT_EQ(upload_profile_plan(allow(true, true)), "quick-fast>shared-fast>release");
    EXPECT_EQ(upload_profile_plan(allow(true, false)), "quick-fast>release");
    EXPECT_EQ(upload_profile_plan(allow(false, true)), "shared-fast>release");
    // A default route is force_platform with both flags off, which leaves release alone.
    EXPECT_EQ(upload_profile_plan({}), "release");

    using std::chrono::milliseconds;
    // The two durations differ by 40 ms, which prints as 0.0s with one decimal, while the compile
    // phase of 2460 ms rounds to 2.5s.
    EXPECT_EQ(upload_compile_timing_lines("quick-fast-upload", milliseconds(2500), milliseconds(2460)),
              (std::array<std::string, 2>{"[Timing] Upload compile lock wait (quick-fast-upload): 0.0s\n",
                                          "[Timing] Upload CLI compile phase (quick-fast-upload): 2.5s\n"}));
    // Here the second duration exceeds the first by 100 ms, and the wait must still read 0.0s
    // instead of going negative.
    EXPECT_EQ(upload_compile_timing_lines("release-native", milliseconds(100), milliseconds(200))[0],
              "[Timing] Upload compile lock wait (release-native): 0.0s\n");
}

}  // namespace
}  // namespace zarn::app::upload
