#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/bounded_channel.hpp"
#include "platform/fs/fd.hpp"
#include "platform/process/wakeup.hpp"

namespace zarn::engine::build_services {

// Longest piece of one output line handed on; longer lines arrive as several pieces.
inline constexpr std::size_t k_max_output_line_bytes = 16'384;

struct OutputLine {
    std::string text;         // valid UTF-8, at most k_max_output_line_bytes bytes
    bool ended_with_newline;  // false for a piece cut at the length cap

    friend bool operator==(const OutputLine&, const OutputLine&) = default;
};

struct OutputLineMessage {
    OutputLine line;
    bool is_stderr;
};

// Removes the first `count` bytes of `pending` as one line: invalid UTF-8 replaced, cut to the length cap
// at a character boundary, and for a line that ended at a line feed one trailing carriage return dropped.
OutputLine take_capped_output_line(std::string& pending, bool ended_with_newline, std::size_t count);

// The lines completed by `bytes`, in order; the unfinished rest stays in `pending` for the next call.
std::vector<OutputLine> split_output_lines(std::string& pending, std::string_view bytes);

// What is left in `pending` at the end of a stream, as one line.
std::optional<OutputLine> flush_output_line(std::string& pending);

// A caller that owns our arduino-cli until it ends starts it with an answer pipe under this variable
// (`ProcessCommand::answer_variable`): once everything it reports is printed and written, the CLI writes
// its answer line there and may go on at low priority with work that nothing the caller reads depends
// on (a toolchain's check). No program the CLI starts can write that pipe; what the output streams
// carry is output, whatever it says.
inline constexpr std::string_view k_cli_answer_setting = "ZARN_CLI_ANSWER_FD";

// "[ZARN] answered with exit status N", without its line feed.
std::string cli_answer_line(int status);
// The exit status an answer line gives; none for any other line.
std::optional<int> parse_cli_answer_line(std::string_view line);

// The status the CLI's answer pipe gives: its first line, when that is an answer line; none when the
// pipe ends before a whole line or its first line is anything else.
std::optional<int> read_cli_answer(const platform::fs::Fd& pipe);

// Reads a pipe to its end and sends each line; once `answered` is raised (the CLI answered after writing
// all its output), only what the pipe holds by then. A slow receiver slows the reading, a vanished one
// ends it. A read error is reported in-band as one last line.
void forward_output_lines(const platform::fs::Fd& pipe, bool is_stderr,
                          runtime::ChannelSender<OutputLineMessage>& channel,
                          const platform::process::Wakeup* answered = nullptr);

}  // namespace zarn::engine::build_services
