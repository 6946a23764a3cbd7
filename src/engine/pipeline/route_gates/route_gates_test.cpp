/*
 * Pins down which builds may take a native relink route, which boards get the toolchain lease, and
 * when evidence or a dirty build blocks reuse. The two route tests are tables: a row sets only the
 * RouteGateInput fields that matter to it, the others keep their defaults, and one loop runs the
 * gates on that same input. Rows hold pointers to the header scans, so each scan is a named local
 * that outlives the loop.
 */
#include "engine/pipeline/route_gates/route_gates.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::pipeline {
namespace {

using build_services::CompileProfileKind;
using build_services::PreprocessorDependencyScan;

// The decoded board is unwrapped without a check, so a row must use text that decode accepts.
// Blanks around the tokens are accepted, which the target table test relies on.
fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

// Scans share the same first string, so two of them differ only in their header set and in whether
// the scan is complete. Header names are given in lower case, even where a row title spells them
// otherwise.
PreprocessorDependencyScan scan(std::set<std::string> headers, bool complete = true) {
    return PreprocessorDependencyScan{std::string(64, '0'), std::move(headers), complete};
}

// The two answers can part: a build may still be a target of the route while this attempt is no
// candidate for it. No row expects a candidate that is not a target.
struct Verdicts {
    bool candidate;
    bool target;
};

// Three libraries with three headers pass, while nine libraries or ten headers fail both gates. A
// retry or a pending forced rebuild lowers only the candidate answer, so the build keeps its
// standing as a target.
TEST(RouteGates, AvrBuildsQualifyWithinTheLimitsAndOnlyTheFirstUnforcedAttemptTries) {
    const auto three = scan({"arduino.h", "wire.h", "spi.h"});
    const auto ten = scan({"a.h", "b.h", "c.h", "d.h", "e.h", "f.h", "g.h", "h.h", "i.h", "j.h"});
    // An incomplete scan normally disqualifies a build, as the servo.h scan shows. This one is the
    // exception, accepted because mstimer2.h is its only header.
    const auto timer_only = scan({"mstimer2.h"}, false);
    const auto incomplete = scan({"servo.h"}, false);
    const struct {
        const char* name;
        RouteGateInput input;
        Verdicts expected;
    } cases[] = {
        {"uno, three libraries",
         {.board = board("arduino:avr:uno"), .library_count = 3, .includes = &three},
         {true, true}},
        {"after a self-healing retry",
         {.board = board("arduino:avr:uno"), .attempt = 1, .library_count = 3, .includes = &three},
         {false, true}},
        {"force-rebuild marker",
         {.board = board("arduino:avr:uno"),
          .force_rebuild_pending = true,
          .library_count = 3,
          .includes = &three},
         {false, true}},
        {"nine libraries",
         {.board = board("arduino:avr:uno"), .library_count = 9, .includes = &three},
         {false, false}},
        {"ten headers", {.board = board("arduino:avr:uno"), .includes = &ten}, {false, false}},
        {"incomplete scan with MsTimer2 alone",
         {.board = board("arduino:avr:uno"), .includes = &timer_only},
         {true, true}},
        {"incomplete scan otherwise",
         {.board = board("arduino:avr:uno"), .includes = &incomplete},
         {false, false}},
        {"other vendor", {.board = board("arduino:avrx:uno"), .includes = &three}, {false, false}},
        {"quick-fast",
         {.profile = CompileProfileKind::quick_fast, .board = board("arduino:avr:uno"), .includes = &three},
         {false, false}},
        {"locked build",
         {.locked_build = true, .board = board("arduino:avr:uno"), .includes = &three},
         {false, false}},
        {"upload intent",
         {.intent = CompileIntent::upload, .board = board("arduino:avr:uno"), .includes = &three},
         {false, false}},
    };
    for (const auto& c : cases) {
        // The expectations sit on the same lines for every row, so without the trace a failure
        // would not say which row broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_avr_native_relink_candidate(c.input), c.expected.candidate);
        EXPECT_EQ(is_avr_native_relink_target(c.input), c.expected.target);
    }
}

// The ESP32 library route is wider than the core-only one. With wifi.h and no library, the
// core-only gates say no and both library modes say yes; with one library and only arduino.h, just
// the qualification probe says yes.
TEST(RouteGates, SamdAndEsp32RoutesTakeCoreOnlySketches) {
    const auto core = scan({"arduino.h"});
    const auto none = scan({});
    const auto wifi = scan({"arduino.h", "wifi.h"});
    // The headers equal those of the core scan, so the row that uses this one fails on
    // completeness alone.
    const auto incomplete = scan({"arduino.h"}, false);
    const struct {
        const char* name;
        RouteGateInput input;
        // One flag serves both the candidate and the target gate, because no row here separates
        // them. The ESP32 retry row includes wifi.h, which already keeps it off the core-only
        // route, so its attempt number matters only to the library columns.
        bool samd;
        bool esp32;
        bool esp32_library_certified;
        bool esp32_library_probe;
    } cases[] = {
        {"samd, Arduino.h",
         {.board = board("arduino:samd:mkr1000"), .includes = &core},
         true,
         false,
         false,
         false},
        {"samd, no header",
         {.board = board("arduino:samd:mkr1000"), .includes = &none},
         true,
         false,
         false,
         false},
        {"samd with a library",
         {.board = board("arduino:samd:mkr1000"), .library_count = 1, .includes = &core},
         false,
         false,
         false,
         false},
        {"esp32s3 with options",
         {.board = board("esp32:esp32:esp32s3:PSRAM=opi"), .includes = &core},
         false,
         true,
         false,
         false},
        {"esp32 with WiFi.h",
         {.board = board("esp32:esp32:esp32"), .includes = &wifi},
         false,
         false,
         true,
         true},
        {"esp32 with a library and Arduino.h",
         {.board = board("esp32:esp32:esp32"), .library_count = 1, .includes = &core},
         false,
         false,
         false,
         true},
        {"esp32 incomplete scan",
         {.board = board("esp32:esp32:esp32"), .includes = &incomplete},
         false,
         false,
         false,
         false},
        {"esp32 retry",
         {.board = board("esp32:esp32:esp32c3"), .attempt = 1, .includes = &wifi},
         false,
         false,
         false,
         false},
        {"esp32s3box is no target",
         {.board = board("esp32:esp32:esp32s3box"), .includes = &core},
         false,
         false,
         false,
         false},
        {"shared-fast",
         {.profile = CompileProfileKind::shared_fast, .board = board("esp32:esp32:esp32"), .includes = &wifi},
         false,
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_samd_native_relink_candidate(c.input), c.samd);
        EXPECT_EQ(is_samd_native_relink_target(c.input), c.samd);
        EXPECT_EQ(is_esp32_native_relink_candidate(c.input), c.esp32);
        EXPECT_EQ(is_esp32_native_relink_target(c.input), c.esp32);
        EXPECT_EQ(is_esp32_library_relink_candidate(NativeRelinkAccessMode::certified, c.input),
                  c.esp32_library_certified);
        EXPECT_EQ(is_esp32_library_relink_candidate(NativeRelinkAccessMode::qualification_probe, c.input),
                  c.esp32_library_probe);
        // Disabled access refuses every row, including those that the other two modes accept.
        EXPECT_FALSE(is_esp32_library_relink_candidate(NativeRelinkAccessMode::disabled, c.input));
    }
}

// The board token must match as a whole. A prefix test in either direction would fail here:
// esp32s3box extends esp32s3, esp32da extends esp32, and esp32s is only the start of esp32s3.
TEST(RouteGates, Esp32TargetTableMatchesWholeBoardTokens) {
    // Options after the third colon and blanks around the tokens do not count towards the match.
    for (const char* fqbn :
         {"esp32:esp32:esp32", "esp32:esp32:esp32s3:PSRAM=opi", " esp32 : esp32 : esp32p4 "}) {
        SCOPED_TRACE(fqbn);
        EXPECT_TRUE(is_esp32_native_target(board(fqbn)));
    }
    // Upper case in the vendor is refused, so the comparison is case-sensitive. Options do not
    // rescue a board that is not in the table.
    for (const char* fqbn : {"esp32:esp32:esp32s3box", "esp32:esp32:esp32s", "ESP32:esp32:esp32",
                             "esp32:esp32:esp32da", "esp32:esp32:esp32s3box:PSRAM=opi"}) {
        SCOPED_TRACE(fqbn);
        EXPECT_FALSE(is_esp32_native_target(board(fqbn)));
    }
}

// The accepted calls pass true, release and false. Each of the first three refusals changes one of
// those arguments, and the last keeps all three but names an rp2040 board.
TEST(RouteGates, TheLeaseGoesOnlyToReleaseNativeTargetsWithAMatchedHost) {
    const std::string lease = "lease";
    EXPECT_EQ(native_relink_route_lease(true, CompileProfileKind::release, false, board("arduino:samd:zero"),
                                        lease),
              lease);
    EXPECT_EQ(native_relink_route_lease(true, CompileProfileKind::release, false,
                                        board("esp32:esp32:esp32c6"), lease),
              lease);
    EXPECT_FALSE(native_relink_route_lease(false, CompileProfileKind::release, false,
                                           board("arduino:avr:uno"), lease));
    EXPECT_FALSE(native_relink_route_lease(true, CompileProfileKind::portable_fast, false,
                                           board("arduino:avr:uno"), lease));
    EXPECT_FALSE(
        native_relink_route_lease(true, CompileProfileKind::release, true, board("arduino:avr:uno"), lease));
    EXPECT_FALSE(native_relink_route_lease(true, CompileProfileKind::release, false,
                                           board("rp2040:rp2040:pico"), lease));
}

TEST(RouteGates, EvidenceHashAndDirtyBuildChecks) {
    const std::optional<std::string> digest(std::string(64, 'a'));
    EXPECT_TRUE(evidence_hash_ready(true, false, true, digest));
    EXPECT_FALSE(evidence_hash_ready(true, true, true, digest));
    EXPECT_FALSE(evidence_hash_ready(false, false, true, digest));
    EXPECT_FALSE(evidence_hash_ready(true, false, true, std::nullopt));
    // The digest has the right length and still fails, since hex digits must be in lower case.
    EXPECT_FALSE(evidence_hash_ready(true, false, true, std::string(64, 'A')));

    // Of the flag pairs tried, only true followed by false yields an error; true with true and
    // false with false yield none.
    EXPECT_FALSE(uncleared_dirty_build_error("NativeRelink", true, true, "/m"));
    EXPECT_FALSE(uncleared_dirty_build_error("NativeRelink", false, false, "/m"));
    EXPECT_EQ(uncleared_dirty_build_error("SAMD NativeRelink", true, false, "/tmp/zarn/x.dirty")->message,
              "SAMD NativeRelink retained an uncleared dirty build; marker=/tmp/zarn/x.dirty. Automatic "
              "Arduino CLI "
              "fallback is blocked. Use the explicit cache-reset action for this exact build.");

    // The count starts at zero, and advance returns the new value, not the one before it.
    ProjectCacheGeneration generation;
    EXPECT_EQ(generation.current(), 0u);
    EXPECT_EQ(generation.advance(), 1u);
    EXPECT_EQ(generation.current(), 1u);
}

}  // namespace
}  // namespace zarn::engine::pipeline
