/*
 * Pins down the edge behavior of the stream limits, the UTF-8 joining and the line framing. The
 * tests drive each object right up to a boundary and then one step past it, and compare whole
 * error messages. They also check that refused text is not appended.
 */
#include "app/ai/sse_limits.hpp"

#include <gtest/gtest.h>

namespace zarn::app::ai {
namespace {

// Repeats the production wording on purpose instead of sharing it, so that a change to the message
// makes these tests fail.
std::string limit_text(std::string_view label, std::uint64_t value, std::uint64_t limit) {
    return fmt::format(
        "{} exceeded the hard limit ({} > {} bytes/items); Zarn stopped reading the endpoint before "
        "applying any truncated result",
        label, value, limit);
}

TEST(SseStream, ACharacterSplitBetweenChunksComesOutWhole) {
    Utf8Reassembler utf8;
    EXPECT_EQ(utf8.reassemble_utf8_stream("a\xE4").value(), "a");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xAD escape.
    EXPECT_EQ(utf8.reassemble_utf8_stream("\xB8\xAD"
                                          "b")
                  .value(),
              "\xE4\xB8\xAD"
              "b");
    EXPECT_TRUE(utf8.finish());

    // The first call succeeds with "x" and holds the lead byte; only finish can tell that no more
    // bytes will come.
    Utf8Reassembler cut;
    ASSERT_TRUE(cut.reassemble_utf8_stream("x\xE4"));
    EXPECT_EQ(cut.finish().error().message, k_utf8_stream_cut);

    Utf8Reassembler invalid;
    // 0xFF fails in the middle of a chunk. The next case puts a lone continuation byte at the very
    // end, which must fail too, since it cannot start a character that later bytes would complete.
    EXPECT_EQ(invalid.reassemble_utf8_stream("ok\xFFok").error().message, k_invalid_utf8_stream);
    Utf8Reassembler invalid_at_end;
    EXPECT_EQ(invalid_at_end.reassemble_utf8_stream("ok\x80").error().message, k_invalid_utf8_stream);
}

TEST(SseStream, FramingKeepsDataLinesOnlyAndWaitsForTheLineEnd) {
    // Of the five complete lines, the event name, the comment and the empty data line are dropped.
    // The fourth shows trimming on both sides, the fifth the end marker without a space. The last
    // piece has no line feed and must stay untouched.
    std::string pending = "event: x\n: comment\ndata:   \n  data: {\"a\":1} \r\ndata:[DONE]\ndata: {\"b\"";
    const auto lines = take_chat_stream_lines(pending);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, SseLine::Kind::data);
    EXPECT_EQ(lines[0].payload, R"({"a":1})");
    EXPECT_EQ(lines[1].kind, SseLine::Kind::done);
    EXPECT_EQ(pending, "data: {\"b\"");
}

TEST(SseStream, EachLimitAcceptsItsValueAndRefusesOneMore) {
    SseStreamUsage usage;
    // Fills the budget exactly in one step, so the single byte that follows is the first one over.
    EXPECT_TRUE(usage.count_sse_response_bytes(8388608));
    EXPECT_EQ(usage.count_sse_response_bytes(1).error().message,
              limit_text("SSE response bytes", 8388609, 8388608));

    std::string pending;
    EXPECT_EQ(usage.append_pending_line_checked(pending, std::string(262145, 'a')).error().message,
              limit_text("SSE pending line", 262145, 262144));
    EXPECT_TRUE(pending.empty());

    // A fresh object for each group keeps the totals apart.
    SseStreamUsage events;
    for (int i = 0; i < 32768; ++i) {
        ASSERT_TRUE(events.count_sse_event());
    }
    EXPECT_EQ(events.count_sse_event().error().message, limit_text("SSE event count", 32769, 32768));

    SseStreamUsage content;
    std::string answer;
    std::string reasoning;
    EXPECT_TRUE(content.check_sse_byte_budget(answer, std::string(4194304, 'a'), "LLM content"));
    // One byte for a different string is refused, which shows that both strings draw on one total.
    EXPECT_EQ(content.check_sse_byte_budget(reasoning, "r", "LLM reasoning").error().message,
              limit_text("SSE generated content", 4194305, 4194304));
    EXPECT_TRUE(reasoning.empty());

    SseStreamUsage tools;
    std::string name(255, 'n');
    EXPECT_TRUE(tools.append_tool_name_checked(name, "n"));
    EXPECT_EQ(tools.append_tool_name_checked(name, "n").error().message,
              limit_text("SSE tool name", 257, 256));
    std::string first;
    std::string second;
    // Two calls of 524288 bytes each reach their own limit and together the total of 1048576. A
    // third call of one byte is far below its own limit, so only the total can refuse it.
    EXPECT_TRUE(tools.append_tool_arguments_checked(first, std::string(524288, 'a')));
    EXPECT_TRUE(tools.append_tool_arguments_checked(second, std::string(524288, 'a')));
    std::string third;
    EXPECT_EQ(tools.append_tool_arguments_checked(third, "a").error().message,
              limit_text("SSE total tool arguments", 1048577, 1048576));
    // This byte breaks both limits; the expected text shows that the limit for one call is checked
    // first.
    EXPECT_EQ(tools.append_tool_arguments_checked(first, "a").error().message,
              limit_text("SSE tool arguments for one call", 524289, 524288));
}

}  // namespace
}  // namespace zarn::app::ai
