/*
 * Turns the raw bytes of a process pipe into length-capped lines of valid UTF-8, and writes,
 * parses and reads the CLI's answer line. The forwarding loop reads a block, splits it and sends
 * each line down the channel; bytes of an unfinished line wait in a pending buffer that carries
 * over from block to block. Whole lines, cut pieces and the unterminated rest leave that buffer
 * through one capping function, so the same text rules hold for all three.
 */
#include "engine/build_services/output_lines.hpp"

#include <array>
#include <charconv>
#include <string>

#include "base/text/utf8.hpp"
#include "platform/process/wakeup.hpp"

namespace zarn::engine::build_services {

namespace {

constexpr std::size_t k_read_size = 8'192;
constexpr std::string_view k_answer_prefix = "[ZARN] answered with exit status ";

// C0, C1 and F5 upward begin no valid sequence, so such a byte at the end of a buffer is not
// waiting for more.
bool is_lead_byte(unsigned char byte) {
    return byte >= 0xC2 && byte <= 0xF4;
}

// Where to cut a full pending buffer so that no character is split: before its last character when the
// buffer is valid, before a character still incomplete at its end, else one byte short of the cap.
std::size_t cut_position(std::string_view pending) {
    std::size_t offset = 0;
    std::size_t last_start = 0;
    while (offset < pending.size()) {
        const text::Utf8Step step = text::decode_utf8(pending, offset);
        if (!step.valid) {
            // A lead byte whose step reaches the end may be completed by the next read, so the cut
            // goes before it. An offset of zero is excluded because a cut there would take nothing
            // out of the buffer.
            const bool incomplete_at_end = offset + step.length == pending.size() &&
                                           is_lead_byte(static_cast<unsigned char>(pending[offset]));
            return incomplete_at_end && offset > 0 ? offset : k_max_output_line_bytes - 1;
        }
        last_start = offset;
        offset += step.length;
    }
    // 16,384 one-byte characters are cut at 16,383, so a full valid buffer keeps its last
    // character pending.
    return last_start;
}

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes that ends at a character boundary.
std::size_t boundary_at_or_before(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t end = limit;
    // Bytes of the form 10xxxxxx continue a character; stepping back over them lands on the byte
    // that starts it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return end;
}

}  // namespace

OutputLine take_capped_output_line(std::string& pending, bool ended_with_newline, std::size_t count) {
    // The text must be built before the erase, which shifts the bytes the view refers to.
    std::string text = text::to_valid_utf8(std::string_view(pending).substr(0, count));
    pending.erase(0, count);
    // The cap is applied after the conversion because replacement can lengthen the text, one bad
    // byte becoming three.
    text.resize(boundary_at_or_before(text, k_max_output_line_bytes));
    if (ended_with_newline && !text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return {std::move(text), ended_with_newline};
}

std::vector<OutputLine> split_output_lines(std::string& pending, std::string_view bytes) {
    std::vector<OutputLine> lines;
    for (const char byte : bytes) {
        if (byte == '\n') {
            lines.push_back(take_capped_output_line(pending, true, pending.size()));
            continue;
        }
        pending.push_back(byte);
        // Testing after each byte cuts the buffer as soon as it reaches the cap, whatever the size
        // of the incoming block.
        if (pending.size() >= k_max_output_line_bytes) {
            lines.push_back(take_capped_output_line(pending, false, cut_position(pending)));
        }
    }
    return lines;
}

std::optional<OutputLine> flush_output_line(std::string& pending) {
    if (pending.empty()) {
        return std::nullopt;
    }
    // The end of the stream counts as a line end, so a trailing carriage return is dropped here
    // too.
    return take_capped_output_line(pending, true, pending.size());
}

std::string cli_answer_line(int status) {
    return std::string(k_answer_prefix) + std::to_string(status);
}

std::optional<int> parse_cli_answer_line(std::string_view line) {
    if (!line.starts_with(k_answer_prefix)) {
        return std::nullopt;
    }
    line.remove_prefix(k_answer_prefix.size());
    int status = 0;
    // from_chars accepts no leading space or plus sign and stops at the first byte it cannot use:
    // for 1x the end is at the x, so the line is refused, as is a number outside the range of int.
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), status);
    if (error != std::errc{} || end != line.data() + line.size()) {
        return std::nullopt;
    }
    return status;
}

std::optional<int> read_cli_answer(const platform::fs::Fd& pipe) {
    // One status, its line feed and some slack: a longer first line is no answer.
    constexpr std::size_t k_longest_answer = k_answer_prefix.size() + 16;
    std::string line;
    std::array<char, 64> buffer;
    // The length is tested before each read, so at most one buffer beyond the limit is held even
    // when no line feed comes.
    while (line.size() <= k_longest_answer) {
        const auto count = platform::process::read_pipe(pipe, buffer, nullptr);
        if (!count || **count == 0) {
            return std::nullopt;
        }
        line.append(buffer.data(), **count);
        if (const std::size_t end = line.find('\n'); end != std::string::npos) {
            return parse_cli_answer_line(std::string_view(line).substr(0, end));
        }
    }
    return std::nullopt;
}

void forward_output_lines(const platform::fs::Fd& pipe, bool is_stderr,
                          runtime::ChannelSender<OutputLineMessage>& channel,
                          const platform::process::Wakeup* answered) {
    std::string pending;
    std::array<char, k_read_size> buffer;
    bool draining = false;
    while (true) {
        // The result has three levels: an error, no value when the wait was interrupted or the
        // drained pipe holds nothing more, and a byte count, where zero is the end of the stream.
        auto count = draining ? platform::process::read_pipe_now(pipe, buffer)
                              : platform::process::read_pipe(pipe, buffer, answered);
        if (!count) {
            channel.send({{"[ZARN] process output read failed: " + count.error().message, true}, is_stderr});
            return;
        }
        if (!*count && !draining) {
            // Everything the CLI wrote is in the pipe by now: what is there is the rest of its output.
            draining = true;
            continue;
        }
        if (!*count || **count == 0) {
            if (auto line = flush_output_line(pending)) {
                channel.send({std::move(*line), is_stderr});
            }
            return;
        }
        for (OutputLine& line : split_output_lines(pending, std::string_view(buffer.data(), **count))) {
            if (!channel.send({std::move(line), is_stderr})) {
                return;
            }
        }
    }
}

}  // namespace zarn::engine::build_services
