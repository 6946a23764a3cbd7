/*
 * Keeps a streamed answer within fixed bounds and turns its raw bytes into text and data lines.
 * The methods of SseStreamUsage share one pattern: work out the new total, compare it with the
 * limit, and only then store the total or append the text. A refused step therefore leaves both
 * the counters and the caller's string as they were. Utf8Reassembler and take_chat_stream_lines
 * likewise hold back whatever a chunk leaves unfinished, so that the next chunk can complete it.
 */
#include "app/ai/sse_limits.hpp"

#include "base/text/utf8.hpp"

namespace zarn::app::ai {

namespace {

// `value` is the total that would have been reached, not the amount accepted so far.
Error over_limit(std::string_view label, std::uint64_t value, std::uint64_t limit) {
    return Error{
        fmt::format("{} exceeded the hard limit ({} > {} bytes/items); Zarn stopped reading the "
                    "endpoint before applying any truncated result",
                    label, value, limit)};
}

// The new total, or the overflow text when it does not fit 64 bits.
Result<std::uint64_t> add_checked(std::uint64_t total, std::uint64_t more, std::string_view overflow) {
    // Compares by subtraction because total + more could itself wrap around. With more = 1 only a
    // total of UINT64_MAX is refused.
    if (total > UINT64_MAX - more) {
        return fail("{}", overflow);
    }
    return total + more;
}

}  // namespace

Result<void> SseStreamUsage::count_sse_response_bytes(std::uint64_t bytes) {
    const std::uint64_t total =
        ZARN_TRY(add_checked(m_response_bytes, bytes, "SSE stream byte counter overflowed"));
    // The limit itself is still allowed; the first byte beyond it fails.
    if (total > m_limits.response_bytes) {
        return std::unexpected(over_limit("SSE response bytes", total, m_limits.response_bytes));
    }
    m_response_bytes = total;
    return {};
}

// Measures the string as it is now instead of keeping a running total, so the room comes back when
// the caller takes finished lines out of `pending`.
Result<void> SseStreamUsage::append_pending_line_checked(std::string& pending, std::string_view text) {
    const std::uint64_t length =
        ZARN_TRY(add_checked(pending.size(), text.size(), "SSE pending-line byte counter overflowed"));
    if (length > m_limits.pending_line) {
        return std::unexpected(over_limit("SSE pending line", length, m_limits.pending_line));
    }
    pending.append(text);
    return {};
}

Result<void> SseStreamUsage::count_sse_event() {
    const std::uint64_t total = ZARN_TRY(add_checked(m_events, 1, "SSE event counter overflowed"));
    if (total > m_limits.event_count) {
        return std::unexpected(over_limit("SSE event count", total, m_limits.event_count));
    }
    m_events = total;
    return {};
}

Result<void> SseStreamUsage::check_sse_byte_budget(std::string& target, std::string_view text,
                                                   std::string_view label) {
    // `m_generated` counts across every target string, so splitting output between several strings
    // does not give it more room. `label` appears only in the overflow text.
    const std::uint64_t total =
        ZARN_TRY(add_checked(m_generated, text.size(), fmt::format("{} byte counter overflowed", label)));
    if (total > m_limits.generated_content) {
        return std::unexpected(over_limit("SSE generated content", total, m_limits.generated_content));
    }
    m_generated = total;
    target.append(text);
    return {};
}

Result<void> SseStreamUsage::count_sse_tool_call() {
    const std::uint64_t total = ZARN_TRY(add_checked(m_tool_calls, 1, "SSE tool-call counter overflowed"));
    if (total > m_limits.tool_call_count) {
        return std::unexpected(over_limit("SSE tool-call count", total, m_limits.tool_call_count));
    }
    m_tool_calls = total;
    return {};
}

// The limit holds for each name on its own, and repeated calls with the same string add up, which
// suits a name that arrives in pieces.
Result<void> SseStreamUsage::append_tool_name_checked(std::string& name, std::string_view text) {
    const std::uint64_t length =
        ZARN_TRY(add_checked(name.size(), text.size(), "SSE tool name byte counter overflowed"));
    if (length > m_limits.tool_name) {
        return std::unexpected(over_limit("SSE tool name", length, m_limits.tool_name));
    }
    name.append(text);
    return {};
}

// Two limits apply: one for this call's string and one for all calls together. Both are checked
// before anything changes, so a failure of the second does not leave the first half done.
Result<void> SseStreamUsage::append_tool_arguments_checked(std::string& arguments, std::string_view text) {
    const std::uint64_t length =
        ZARN_TRY(add_checked(arguments.size(), text.size(), "SSE tool arguments byte counter overflowed"));
    if (length > m_limits.tool_arguments_per_call) {
        return std::unexpected(
            over_limit("SSE tool arguments for one call", length, m_limits.tool_arguments_per_call));
    }
    const std::uint64_t total = ZARN_TRY(
        add_checked(m_tool_arguments, text.size(), "SSE total tool arguments byte counter overflowed"));
    if (total > m_limits.total_tool_arguments) {
        return std::unexpected(over_limit("SSE total tool arguments", total, m_limits.total_tool_arguments));
    }
    m_tool_arguments = total;
    arguments.append(text);
    return {};
}

// Returns the text that is complete so far and keeps the rest in m_held. After "a\xE4" it returns
// "a" and holds one byte; the next chunk "\xB8\xAD" completes the three-byte character.
Result<std::string> Utf8Reassembler::reassemble_utf8_stream(std::string_view chunk) {
    m_held.append(chunk);
    std::size_t offset = 0;
    while (offset < m_held.size()) {
        const text::Utf8Step step = text::decode_utf8(m_held, offset);
        if (!step.valid) {
            // Only a character cut by the chunk's end may wait for the next chunk.
            const auto lead = static_cast<unsigned char>(m_held[offset]);
            // Waiting makes sense only if the bad bytes reach the end of the buffer, fewer than
            // four bytes remain, and the first one can start a multi-byte character (0xC2 to
            // 0xF4). Anything else can never become valid, so the whole chunk fails, including the
            // good text before it.
            if (offset + step.length != m_held.size() || m_held.size() - offset >= 4 || lead < 0xC2 ||
                lead > 0xF4) {
                m_held.clear();
                return fail("{}", k_invalid_utf8_stream);
            }
            break;
        }
        offset += step.length;
    }
    std::string text = m_held.substr(0, offset);
    m_held.erase(0, offset);
    return text;
}

// To be called once after the last chunk; held bytes at that point mean the last character never
// arrived in full.
Result<void> Utf8Reassembler::finish() const {
    if (!m_held.empty()) {
        return fail("{}", k_utf8_stream_cut);
    }
    return {};
}

// For "data: x\nda" this gives one line with payload "x" and leaves "da" pending.
std::vector<SseLine> take_chat_stream_lines(std::string& pending) {
    std::vector<SseLine> lines;
    std::size_t start = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        // The view points into `pending`, so the string must not change inside the loop; consumed
        // text is erased once at the end. Trimming also removes the carriage return of a CRLF line
        // end.
        const std::string_view line =
            text::trim_white_space(std::string_view(pending).substr(start, end - start));
        start = end + 1;
        // Comments, event names and blank separator lines are dropped here.
        if (line.size() < 5 || !line.starts_with("data:")) {
            continue;
        }
        const std::string_view payload = text::trim_white_space(line.substr(5));
        if (payload.empty()) {
            continue;
        }
        lines.push_back(payload == "[DONE]" ? SseLine{SseLine::Kind::done, {}}
                                            : SseLine{SseLine::Kind::data, std::string(payload)});
    }
    pending.erase(0, start);
    return lines;
}

}  // namespace zarn::app::ai
