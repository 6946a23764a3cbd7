/*
 * Checks how log text becomes an observation and which events the sink sends for it. The
 * classification tests pass whole chunks through observe and inspect the fields, mostly with near
 * misses beside the accepted form. The sink test builds a real sketch file in a temporary folder,
 * sends the same three calls for each audience and compares the recorded events in order.
 */
#include "app/compile/build_log/build_log.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::compile {
namespace {

using Texts = std::vector<std::string>;

// Starts from a fresh observation, so flags and lines from one case can't leak into the next.
BuildLogObservation observe(std::string_view chunk) {
    BuildLogObservation observation;
    classify_build_log_line(observation, chunk);
    return observation;
}

// Mixes line endings, padding and a repeated summary in one chunk, so that splitting, trimming and
// replacement are exercised together.
TEST(BuildLog, OneChunkUpdatesTheObservationForEachLine) {
    const std::string chunk =
        "[INFO] Build cache directory detected at /x\r\n"
        "Exact-match cache MISS: a, b\n"
        "  [ZARN_BUILD_MODE] native-relink-compile-only  \n"
        "[ZARN_BUILD_MODE] native-relink-graph-transition now\n"
        "Sketch uses 924 bytes (2%) of program storage space.\n"
        "Sketch uses 926 bytes (2%) of program storage space.\n"
        "Global variables use 9 bytes\n"
        "[DIAG] Compile evidence: warning_count=0\n"
        "ccache compile acceleration enabled\n";
    const BuildLogObservation seen = observe(chunk);
    // The kept log is the raw chunk, with its "\r\n" and the spaces around the mode line intact.
    EXPECT_EQ(engine::build_services::render_bounded_log(seen.log), chunk);
    EXPECT_TRUE(seen.cli_incremental);
    EXPECT_TRUE(seen.native_relink_compile_only);
    // The trailing " now" breaks the whole-line match, whereas the padded compile-only line above
    // still matches after trimming.
    EXPECT_FALSE(seen.native_relink_graph_transition);
    EXPECT_FALSE(seen.full_build);
    EXPECT_TRUE(seen.ccache_enabled);
    EXPECT_FALSE(seen.exact_match_reused);
    EXPECT_EQ(seen.exact_match_miss_line, "Exact-match cache MISS: a, b");
    // Both size lines match and the second replaces the first, hence 926 and not 924.
    EXPECT_EQ(seen.sketch_uses_line, "Sketch uses 926 bytes (2%) of program storage space.");
    EXPECT_EQ(seen.global_variables_line, "Global variables use 9 bytes");
    EXPECT_EQ(seen.compile_evidence_line, "[DIAG] Compile evidence: warning_count=0");
}

// Each line carries the first label, so slot 0 may fill while slot 1 has to stay empty.
TEST(BuildLog, TimingLinesNeedPlainDigitsBeforeMs) {
    const std::string label(k_timing_labels[0]);
    struct Case {
        std::string line;
        bool stored;
    };
    // 18446744073709551615 is the largest 64-bit value and is kept; the 21-digit number overflows
    // and is refused. The space, sign, missing digits and decimal point each break the digits-only
    // rule.
    const std::vector<Case> cases = {
        {label + "12ms", true},
        {"  " + label + "18446744073709551615ms ", true},
        {label + "12 ms", false},
        {label + "+12ms", false},
        {label + "ms", false},
        {label + "1.5ms", false},
        {label + "123456789012345678901ms", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const BuildLogObservation seen = observe(c.line);
        EXPECT_EQ(seen.timing_lines[0].has_value(), c.stored);
        EXPECT_FALSE(seen.timing_lines[1].has_value());
    }
    // Two valid lines in one chunk leave the later one.
    EXPECT_EQ(observe(label + "12ms\n" + label + "15ms\n").timing_lines[0], label + "15ms");
}

// Covers wrong case, trailing text and leading text, each of which must give no code at all, not
// "other".
TEST(BuildLog, FallbackCodeIsTheWholeRestOfTheLine) {
    struct Case {
        std::string_view line;
        std::optional<std::string> code;
    };
    const std::vector<Case> cases = {
        {"[ZARN_DIAG] fast_relink_fallback_code=ccdb", "ccdb"},
        {"  [ZARN_DIAG] fast_relink_fallback_code=prebuild-hooks \r", "prebuild-hooks"},
        {"[ZARN_DIAG] fast_relink_fallback_code=CCDB", std::nullopt},
        {"[ZARN_DIAG] fast_relink_fallback_code=ccdb extra", std::nullopt},
        {"note [ZARN_DIAG] fast_relink_fallback_code=ccdb", std::nullopt},
    };
    // Each line is checked directly and again through the classifier, since a refused code must
    // also leave the fallback flag off.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(classify_fast_relink_fallback_code(c.line), c.code);
        const BuildLogObservation seen = observe(c.line);
        EXPECT_EQ(seen.fast_relink_fallback_code, c.code);
        EXPECT_EQ(seen.fast_relink_fallback, c.code.has_value());
    }
    // The plain sentence sets the flag without supplying a code.
    EXPECT_TRUE(observe("Fast Relink bypassed, falling back to arduino-cli compile").fast_relink_fallback);
}

TEST(BuildLog, KeepsTwoDistinctEsp32EvidenceLinesAndCutsLongLines) {
    const std::string prefix = "[DIAG] ESP32 library NativeRelink evidence: ";
    const BuildLogObservation seen =
        observe(prefix + "{a}\n" + prefix + "{a}\n" + prefix + "{b}\n" + prefix + "{c}\n");
    // The repeated {a} takes no second place, so {b} still fits and {c} finds the list full.
    EXPECT_EQ(seen.esp32_library_evidence, (Texts{prefix + "{a}", prefix + "{b}"}));

    // "é" is two bytes; the 4096-byte cut would split the one that starts at byte 4095.
    const std::string long_line =
        "Sketch uses " + std::string(4083, 'x') + "\xC3\xA9" + std::string(5000, 'y');
    // "Sketch uses " is 12 bytes, and 12 + 4083 = 4095, so the two-byte character is dropped whole
    // and 4095 bytes remain. The all-ASCII line below fills the limit exactly.
    const BuildLogObservation cut = observe(long_line);
    EXPECT_EQ(cut.sketch_uses_line->size(), 4095u);
    EXPECT_EQ(observe("Sketch uses " + std::string(10000, 'z')).sketch_uses_line->size(), 4096u);
}

// The emitter captures `this`, so the recorder must stay in place and outlive the sink that holds
// the emitter.
struct Recorded {
    Texts events;
    arduino_client::streaming::EventEmitter emitter() {
        return [this](std::string_view event, json::Value payload) {
            events.push_back(std::string(event) + " " + json::write(payload));
        };
    }
};

TEST(BuildLog, SinkEventsFollowTheCompilesAudience) {
    testing::TempDir temp;
    const std::string source = "void setup() {}\n";
    testing::write_tree_file(temp / "ZARN_Builds/S/S.ino", source);
    // The diagnostic names a file on disk whose text equals the source given to the tracker, which
    // is what the expected "trusted" alias rests on.
    const std::string diagnostic = (temp / "ZARN_Builds/S/S.ino").string() + ":1:1: warning: w";

    struct Case {
        CompileAudience audience;
        std::optional<std::string> run_id;
        Texts events;
    };
    // The foreground and silent cases pass a run id to show that it has no effect there. The last
    // case has the candidate audience but no id, and gets the ordinary progress event while its
    // log stays quiet.
    const std::vector<Case> cases = {
        {CompileAudience::foreground,
         "run-1",
         {"compile-sketch-alias {\"schemaVersion\":1,\"status\":\"trusted\"",
          "build-log \"" + diagnostic + "\"", R"(build-log "Sketch uses 10 bytes")",
          R"(build-progress {"percentage":50.0,"message":"Linking"})"}},
        {CompileAudience::silent, "run-1", {}},
        {CompileAudience::ai_candidate,
         "run-2",
         {R"(ai-candidate-progress {"message":"Linking","percentage":50.0,"runId":"run-2"})"}},
        {CompileAudience::ai_candidate,
         std::nullopt,
         {R"(build-progress {"percentage":50.0,"message":"Linking"})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.audience));
        Recorded recorded;
        const auto observation = std::make_shared<runtime::PoisonMutex<BuildLogObservation>>();
        const auto tracker = std::make_shared<runtime::PoisonMutex<SketchAliasTracker>>(
            new_sketch_alias_tracker("run-1", source, temp / "ZARN_Builds"));
        const CompileEventSink sink(recorded.emitter(), observation, tracker, c.audience, c.run_id);
        sink.emit_compile_log_line(diagnostic);
        sink.emit_compile_log_line("Sketch uses 10 bytes");
        sink.emit_compile_progress(50.0F, "Linking");
        // Holds for the silent case too: hiding events does not stop classification.
        EXPECT_EQ(observation->lock()->sketch_uses_line, "Sketch uses 10 bytes");
        // Stops this test on a length mismatch, because the loop below indexes both lists.
        ASSERT_EQ(recorded.events.size(), c.events.size());
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            // Compares beginnings because the expected alias event is given just up to its status.
            EXPECT_TRUE(recorded.events[i].starts_with(c.events[i])) << recorded.events[i];
        }
    }
}

}  // namespace
}  // namespace zarn::app::compile
