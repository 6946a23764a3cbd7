/*
 * Checks the capture that keeps the head and tail of a stream and drops the middle once a budget
 * is exceeded. The helper `capture` sends chunks through the same create, append and finish calls
 * that production code uses, so the cases see only the finished text. The last test reads a real
 * child's pipe instead.
 */
#include "engine/processes/truncated_output.hpp"

#include <gtest/gtest.h>

#include "platform/process/child_process.hpp"

namespace zarn::engine::processes {
namespace {

// Budgets below are written as `k_marker + n`, where n is what remains for head and tail together.
constexpr std::size_t k_marker = PROCESS_OUTPUT_TRUNCATION_MARKER.size();

std::string capture(std::size_t max_bytes, const std::vector<std::string>& chunks) {
    TruncatedOutputBuffer buffer = new_truncated_output_buffer(max_bytes);
    for (const std::string& chunk : chunks) {
        append_truncated_output(buffer, chunk);
    }
    return finish_truncated_output(std::move(buffer));
}

// The marker is paid for first: 9 bytes remain, 9 / 4 = 2 go to the head and the other 7 to the
// tail.
TEST(TruncatedOutput, MarkerHasItsRealLengthAndQuarterGoesToTheHead) {
    EXPECT_EQ(k_marker, 55u);
    const TruncatedOutputBuffer buffer = new_truncated_output_buffer(k_marker + 9);
    EXPECT_EQ(buffer.head_cap, 2u);
    EXPECT_EQ(buffer.tail_cap, 7u);
}

TEST(TruncatedOutput, KeepsHeadAndTailAroundTheMarker) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string expected;
    };
    const std::string marker(PROCESS_OUTPUT_TRUNCATION_MARKER);
    const std::vector<Case> cases = {
        {"exactly head plus tail comes back unchanged", {"abcdefghi"}, "abcdefghi"},
        {"one byte more drops the middle", {"abcdefghij"}, "ab" + marker + "defghij"},
        {"shorter than the head", {"a"}, "a"},
        {"a chunk straddling the head boundary is split exactly",
         {"a", "bcdefghijk"},
         "ab" + marker + "efghijk"},
        {"small chunks keep the newest tail bytes in order",
         {"ab", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
         "ab" + marker + "3456789"},
        {"a chunk longer than the tail replaces it", {"ab", "xyz", "0123456789"}, "ab" + marker + "3456789"},
    };
    // With this budget at most 2 + 7 bytes of input survive, so ten bytes are the shortest input
    // that gets a marker.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capture(k_marker + 9, c.chunks), c.expected);
    }
}

// Sizes 0 to 40 fit whole; 41 to 199 need the marker.
TEST(TruncatedOutput, NeverExceedsTheBudget) {
    for (std::size_t size = 0; size < 200; ++size) {
        EXPECT_LE(capture(k_marker + 40, {std::string(size, 'x')}).size(), k_marker + 40);
    }
}

TEST(TruncatedOutput, BudgetOfTheMarkerAloneKeepsNoBytes) {
    EXPECT_EQ(capture(k_marker, {}), "");
    EXPECT_EQ(capture(k_marker, {"x"}), PROCESS_OUTPUT_TRUNCATION_MARKER);
}

TEST(TruncatedOutput, ReadsAChildPipeToItsEndWithinTheBudget) {
    // Writes 300'003 bytes. Of the budget of 1'000, 945 remain beside the marker: 945 / 4 = 236
    // for the head and 709 for the tail.
    auto command =
        platform::process::make_command("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' a; printf END"});
    command.stdout_mode = platform::process::StreamMode::pipe;
    auto child = platform::process::ChildProcess::spawn(command);
    ASSERT_TRUE(child.has_value());
    const auto text = read_process_output_truncated(child->take_stdout(), 1'000);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 1'000u);
    EXPECT_EQ(text->substr(0, 236), std::string(236, 'a'));
    EXPECT_EQ(text->substr(236, k_marker), PROCESS_OUTPUT_TRUNCATION_MARKER);
    EXPECT_TRUE(text->ends_with("aaaEND"));
    EXPECT_TRUE(child->wait()->success());
}

}  // namespace
}  // namespace zarn::engine::processes
