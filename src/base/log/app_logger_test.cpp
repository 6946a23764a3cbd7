/*
 * Runs AppLogger against a temporary file and a recording emitter, so that both outputs of a line
 * can be compared. The loggers are built directly and never installed, which keeps the
 * process-wide sink out of these tests. Capture ties the file, the recorded events and the logger
 * together for one test.
 */
#include "base/log/app_logger.hpp"

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::log {
namespace {

// Captures what one logger emits and prints.
struct Capture {
    std::vector<LogEventRecord> events;
    // Declared before logger because members are initialised in declaration order and the logger
    // receives this handle.
    std::FILE* output = std::tmpfile();
    // The lambda holds this, so a Capture must stay where it was built; a copy's logger would
    // still record into the original.
    AppLogger logger{[this](const LogEventRecord& record) { events.push_back(record); }, output};

    ~Capture() { std::fclose(output); }

    std::string printed() {
        std::string text;
        std::rewind(output);
        // An int, so that EOF stays distinct from every byte value.
        int c = 0;
        while ((c = std::fgetc(output)) != EOF) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }
};

TEST(AppLogger, PrintsAndEmitsAcceptedLines) {
    Capture capture;
    capture.logger.log(Level::warn, k_app_target, "x");
    capture.logger.log(Level::info, "zarn_core", "Backend logger initialized successfully!");
    EXPECT_EQ(capture.printed(), "[WARN] x\n[INFO] Backend logger initialized successfully!\n");
    ASSERT_EQ(capture.events.size(), 2u);
    EXPECT_EQ(capture.events[0].level, "WARN");
    EXPECT_EQ(capture.events[0].message, "x");
    EXPECT_EQ(capture.events[0].target, "corvane_lib");
    EXPECT_EQ(capture.events[0].timestamp.back(), 'Z');
    EXPECT_EQ(capture.events[1].target, "zarn_core");
}

TEST(AppLogger, DropsDebugTraceAndWindowingNoise) {
    Capture capture;
    const std::string suppressed = "NewEvents emitted without explicit RedrawEventsCleared";
    std::string near_miss = suppressed;
    // One changed letter is enough to let the line through: the filter looks for the whole phrase.
    near_miss[0] = 'M';
    capture.logger.log(Level::debug, k_app_target, "debug");
    capture.logger.log(Level::trace, k_app_target, "trace");
    capture.logger.log(Level::warn, k_app_target, suppressed);
    capture.logger.log(Level::warn, k_app_target,
                       "winit: RedrawEventsCleared emitted without explicit MainEventsCleared (twice)");
    capture.logger.log(Level::warn, k_app_target, near_miss);
    EXPECT_EQ(capture.printed(), "[WARN] " + near_miss + "\n");
    EXPECT_EQ(capture.events.size(), 1u);
}

TEST(AppLogger, EmitFailureDoesNotStopTheLine) {
    std::FILE* output = std::tmpfile();
    AppLogger logger([](const LogEventRecord&) { throw std::runtime_error("no window"); }, output);
    logger.log(Level::error, k_app_target, "still printed");
    // A position past the start shows that the line was written even though the emitter threw
    // first.
    EXPECT_GT(std::ftell(output), 0);
    std::fclose(output);
}

}  // namespace
}  // namespace zarn::log
