/*
 * Checks how compile output is displayed, turned into progress, counted and captured. Most tests
 * feed handle_cli_output lines with chosen arrival times and then read both the shared
 * CompileOutputState and a sink that records what the user would see. The display and estimate
 * functions are also called directly at their limits.
 */
#include "engine/orchestrator/arduino_cli_compile/cli_output.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::orchestrator {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Copies what it is given, because the views passed in may point at strings that end with the
// handler call.
struct RecordedSink final : BuildEventSink {
    void log_line(std::string_view line) override { lines.emplace_back(line); }
    void progress(float percent, std::string_view text) override {
        updates.emplace_back(percent, std::string(text));
    }
    std::vector<std::string> lines;
    std::vector<std::pair<float, std::string>> updates;
};

// A complete line from standard output: the inner flag says it ended with a newline, the outer one
// that it is not standard error.
build_services::OutputLineMessage line(std::string text) {
    return {{std::move(text), true}, false};
}

// A compiler command padded to exactly `size` bytes with flags before the source.
std::string compiler_command(std::size_t size, std::string_view source) {
    // `size` must be at least the length of the fixed parts, since the padding length is an
    // unsigned subtraction.
    const std::string tail = std::string(" -c ") + std::string(source) + " -o /b/sketch.ino.cpp.o";
    std::string command = "avr-g++ -Os";
    command += std::string(size - command.size() - tail.size(), 'x');
    return command + tail;
}

TEST(CliOutputDisplay, ShortLinesWholeLongCommandsAsTheirSourceOtherLongLinesCutBetweenCharacters) {
    // 299 bytes is the longest text shown whole; one byte more turns the same command into a
    // label.
    const std::string at_limit = compiler_command(299, "/tmp/src/wiring.c");
    EXPECT_EQ(display_output_text(at_limit), at_limit);
    EXPECT_EQ(display_output_text(compiler_command(300, "/tmp/src/wiring.c")), "[Compiling] wiring.c");
    // The quoted path holds a space, so this covers both the removal of quotes and a source that
    // is more than one word.
    EXPECT_EQ(display_output_text(compiler_command(400, "\"/tmp/my sketch/sketch.ino.cpp\"")),
              "[Compiling] sketch.ino.cpp");

    std::string chinese;
    while (chinese.size() < 300) {
        chinese += "\xe4\xb8\xad";  // three bytes per character
    }
    // The text is 100 characters of three bytes. Byte 80 falls inside the 27th character, so the
    // cut moves back to 78, the end of the 26th.
    EXPECT_EQ(display_output_text(chinese), chinese.substr(0, 78) + "...");
}

TEST(CliOutputProgress, MilestonesAndTheTimeEstimate) {
    EXPECT_FLOAT_EQ(estimate_progress(5.0F, 120s), 89.0F) << "capped, not 170";
    EXPECT_FLOAT_EQ(estimate_progress(95.0F, 120s), 95.0F);
    // 30 s would give only 42.5.
    EXPECT_FLOAT_EQ(estimate_progress(60.0F, 30s), 60.0F) << "never lowered";

    RecordedSink sink;
    const auto start = Clock::now();
    CompileOutputState state(start, false);
    handle_cli_output(sink, state, line("Sketch uses 924 bytes (2%) of program storage space."), start);
    EXPECT_FLOAT_EQ(state.progress, 95.0F);
    // Mixed case shows that the linking text is matched without regard to case. Five seconds are
    // worth about 7, too little to lift the new 60.
    handle_cli_output(sink, state, line("LINKING Everything together..."), start + 5s);
    EXPECT_FLOAT_EQ(state.progress, 60.0F) << "a link line moves the bar back to 60";
    ASSERT_GE(sink.updates.size(), 2u);
    // The milestone is sent before the general update that follows for the same line, so it comes
    // first.
    EXPECT_EQ(sink.updates[0],
              (std::pair<float, std::string>{95.0F, "Sketch uses 924 bytes (2%) of program storage space."}));
    EXPECT_EQ(sink.lines.front(), "Sketch uses 924 bytes (2%) of program storage space.\n");
    EXPECT_NE(std::find(sink.updates.begin(), sink.updates.end(),
                        std::pair<float, std::string>{60.0F, "Linking firmware..."}),
              sink.updates.end());
}

TEST(CliOutputCounters, CompilesLinksAndPlainLines) {
    RecordedSink sink;
    const auto start = Clock::now();
    CompileOutputState state(start, false);
    handle_cli_output(sink, state, line("Sketch uses 924 bytes (2%) of program storage space."), start);
    EXPECT_EQ(state.counters.gcc_compiles, 0u);
    EXPECT_EQ(state.counters.links, 0u);
    // Has "-o " but no ".elf", so it counts as a compile and not as a link.
    handle_cli_output(sink, state, line("/usr/bin/avr-gcc -c -g -Os wiring.c -o /b/core/wiring.c.o"), start);
    EXPECT_EQ(state.counters.gcc_compiles, 1u);
    EXPECT_EQ(state.counters.links, 0u);
    // Names gcc but has no "-c ", so it counts only as a link.
    handle_cli_output(sink, state, line("/usr/bin/avr-gcc -Os -o /b/sketch.ino.elf /b/sketch.ino.cpp.o"),
                      start);
    EXPECT_EQ(state.counters.gcc_compiles, 1u);
    EXPECT_EQ(state.counters.links, 1u);
    EXPECT_EQ(state.counters.output_lines, 3u);
    EXPECT_NE(build_services::render_bounded_log(state.log).find("wiring.c -o /b/core/wiring.c.o\n"),
              std::string::npos);
}

TEST(CliOutputLinkCapture, AVerboseLinkLineSplitIntoPiecesIsCapturedWhole) {
    RecordedSink sink;
    const auto start = Clock::now();
    CompileOutputState state(start, true);
    // The prefix is 29 bytes long, so the first piece is exactly 16'384 bytes.
    const std::string head = "xtensa-gcc -Wl,--start-group " + std::string(16'384 - 29, 'a');
    // No newline yet: the capture has to hold this piece until the next one completes the line.
    handle_cli_output(sink, state, {{head, false}, false}, start);
    handle_cli_output(sink, state, {{" -o /b/sketch.ino.elf", true}, false}, start);
    ASSERT_EQ(state.link_capture.lines.size(), 1u);
    EXPECT_EQ(state.link_capture.lines[0], head + " -o /b/sketch.ino.elf");
}

}  // namespace
}  // namespace zarn::engine::orchestrator
