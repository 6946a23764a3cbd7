/*
 * Covers the splitter on plain strings and the two pipe readers on real pipes. The data is written
 * before the reading starts and is small enough for the pipe to hold, so no second thread is
 * needed. How a read finishes depends on the write end, which is closed, left open, or left open
 * with a raised wakeup. The channels have room for eight messages, more than these cases send, so
 * the forwarding does not wait for a receiver.
 */
#include "engine/build_services/output_lines.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zarn::engine::build_services {
namespace {

TEST(SplitOutputLines, CompletesLinesAndKeepsTheUnfinishedRest) {
    std::string pending;
    EXPECT_EQ(split_output_lines(pending, "one\r\ntw"), (std::vector<OutputLine>{{"one", true}}));
    EXPECT_EQ(pending, "tw");
    // The o completes tw, and the second line feed, with nothing pending, still yields an empty
    // line.
    EXPECT_EQ(split_output_lines(pending, "o\n\n"), (std::vector<OutputLine>{{"two", true}, {"", true}}));
    EXPECT_EQ(flush_output_line(pending), std::nullopt);
    // Filling the buffer by hand imitates a stream that ended without a line feed.
    pending = "last\r";
    EXPECT_EQ(flush_output_line(pending), (OutputLine{"last", true}));
}

TEST(SplitOutputLines, CutsLongLinesAtCharacterBoundaries) {
    struct Case {
        const char* name;
        std::string input;
        std::string first_piece;
        std::string pending_after;
    };
    // Both lengths lie just under the cap of 16,384, so one or two more bytes reach it and cause a
    // single cut.
    const std::string a16382(16'382, 'a');
    const std::string a16383(16'383, 'a');
    // Each input is 16,384 bytes long. In the last row the cut falls at 16,383 bytes; the bad one
    // grows to three, which makes 16,385, and the cap trims that to the three bytes and 16,381
    // letters.
    const std::vector<Case> cases = {
        {"plain ASCII keeps its last byte pending", std::string(16'384, 'a'), a16383, "a"},
        {"a two-byte character ending at the cap stays whole", a16382 + "\xC3\xA9", a16382, "\xC3\xA9"},
        {"an incomplete character at the end stays pending", a16383 + "\xC3", a16383, "\xC3"},
        {"an invalid byte cuts one short of the cap", "\xFF" + std::string(16'383, 'a'),
         "\xEF\xBF\xBD" + std::string(16'381, 'a'), "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pending;
        const auto lines = split_output_lines(pending, c.input);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.first_piece);
        EXPECT_FALSE(lines[0].ended_with_newline);
        EXPECT_EQ(pending, c.pending_after);
    }
}

TEST(SplitOutputLines, ForwardsALongLineAsPiecesThenTheRest) {
    std::string pending;
    // Each cut gives up 16,383 bytes and keeps one, so the two pieces take 32,766 bytes and the
    // line feed ends the remaining 7,234.
    const auto lines = split_output_lines(pending, std::string(40'000, 'x') + "\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (OutputLine{std::string(16'383, 'x'), false}));
    EXPECT_EQ(lines[1], (OutputLine{std::string(16'383, 'x'), false}));
    EXPECT_EQ(lines[2], (OutputLine{std::string(40'000 - 2 * 16'383, 'x'), true}));
}

TEST(ForwardOutputLines, SendsEachLineAndTheUnterminatedRest) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const platform::fs::Fd read_end(ends[0]);
    {
        // Leaving this block closes the write end; while it stayed open, the forwarding would wait
        // for more after the b.
        const platform::fs::Fd write_end(ends[1]);
        ASSERT_EQ(::write(write_end.get(), "a\nb", 3), 3);
    }
    auto [sender, receiver] = runtime::make_bounded_channel<OutputLineMessage>(8);
    forward_output_lines(read_end, true, sender);
    const auto first = receiver.receive();
    const auto second = receiver.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->line, (OutputLine{"a", true}));
    // The b had no line feed, yet it is marked as ended because the end of the stream closes it.
    EXPECT_EQ(second->line, (OutputLine{"b", true}));
    EXPECT_TRUE(second->is_stderr);
}

TEST(ForwardOutputLines, AStreamEndsOnceTheCliAnsweredWithWhatItHeldAndAnAnswerLineOnItIsOutput) {
    // The CLI's end stays open after its answer (a box's starter and a hook's leftover child hold it too):
    // once answered, the reading takes what the pipe holds and stops there rather than at the end of the
    // stream. Text on the stream is output, whatever it says.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const platform::fs::Fd read_end(ends[0]);
    const platform::fs::Fd write_end(ends[1]);
    const std::string text = "Sketch uses 924 bytes\n" + cli_answer_line(0) + "\nno line feed";
    ASSERT_EQ(::write(write_end.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    platform::process::Wakeup answered;
    // The wakeup is raised after the write, so the whole text is already in the pipe when the
    // forwarding learns of the answer.
    answered.raise();
    auto [sender, receiver] = runtime::make_bounded_channel<OutputLineMessage>(8);
    forward_output_lines(read_end, false, sender, &answered);
    std::vector<std::string> lines;
    // A deadline of now collects what is already queued without waiting; the sender is still in
    // scope, so the end of the channel cannot be what stops the loop.
    while (const auto message = receiver.receive_until(std::chrono::steady_clock::now())) {
        lines.push_back(message->line.text);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Sketch uses 924 bytes", cli_answer_line(0), "no line feed"}));
}

TEST(ReadCliAnswer, TheFirstLineOfTheAnswerPipeAnswersOnlyWhenItIsAnAnswerLine) {
    struct Row {
        std::string description;
        std::string written;
        // When false, the write end stays open during the read, so the reader has to stop by
        // itself, at a line feed or at its length limit.
        bool writer_ends;
        std::optional<int> answer;
    };
    // The overlong row is 234 bytes without a line feed; the reader gives up once it holds more
    // than 49, the prefix of 33 and the slack of 16.
    const std::vector<Row> rows{
        {"an answer, its writer still running", cli_answer_line(1) + "\n", false, 1},
        {"an answer and more after it", cli_answer_line(0) + "\n" + cli_answer_line(1) + "\n", true, 0},
        {"a status with more after it", "[ZARN] answered with exit status 1x\n", true, std::nullopt},
        {"another line first", "hello\n" + cli_answer_line(0) + "\n", true, std::nullopt},
        {"an answer without its line feed", cli_answer_line(0), true, std::nullopt},
        {"a line longer than any answer", cli_answer_line(0) + std::string(200, '0'), false, std::nullopt},
        {"nothing", "", true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const platform::fs::Fd read_end(ends[0]);
        platform::fs::Fd write_end(ends[1]);
        ASSERT_EQ(::write(write_end.get(), row.written.data(), row.written.size()),
                  static_cast<ssize_t>(row.written.size()));
        if (row.writer_ends) {
            write_end.reset();
        }
        EXPECT_EQ(read_cli_answer(read_end), row.answer);
    }
}

}  // namespace
}  // namespace zarn::engine::build_services
