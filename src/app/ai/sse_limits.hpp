#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::app::ai {

// The hard limits of one streamed answer; a misbehaving endpoint is cut off at the first one it breaks.
struct SseStreamLimits {
    std::uint64_t response_bytes = 8388608;
    std::uint64_t pending_line = 262144;
    std::uint64_t event_count = 32768;
    std::uint64_t generated_content = 4194304;
    std::uint64_t tool_call_count = 64;
    std::uint64_t tool_name = 256;
    std::uint64_t tool_arguments_per_call = 524288;
    std::uint64_t total_tool_arguments = 1048576;
};

// The running totals of one answer against its limits.
class SseStreamUsage {
public:
    explicit SseStreamUsage(SseStreamLimits limits = {}) : m_limits(limits) {}

    Result<void> count_sse_response_bytes(std::uint64_t bytes);
    Result<void> append_pending_line_checked(std::string& pending, std::string_view text);
    Result<void> count_sse_event();
    // Appends `text` to `target`; answer and reasoning share one generated-content total.
    Result<void> check_sse_byte_budget(std::string& target, std::string_view text, std::string_view label);
    Result<void> count_sse_tool_call();
    Result<void> append_tool_name_checked(std::string& name, std::string_view text);
    Result<void> append_tool_arguments_checked(std::string& arguments, std::string_view text);

    std::uint64_t events() const { return m_events; }

private:
    SseStreamLimits m_limits;
    std::uint64_t m_response_bytes = 0;
    std::uint64_t m_events = 0;
    std::uint64_t m_generated = 0;
    std::uint64_t m_tool_calls = 0;
    std::uint64_t m_tool_arguments = 0;
};

inline constexpr std::string_view k_invalid_utf8_stream =
    "AI stream contained invalid UTF-8; response was not applied";
inline constexpr std::string_view k_utf8_stream_cut =
    "AI stream ended inside a UTF-8 character; response was not applied";

// Joins body chunks into text, holding back the bytes of a character split between chunks.
class Utf8Reassembler {
public:
    Result<std::string> reassemble_utf8_stream(std::string_view chunk);
    // Fails when the body ended inside a character.
    Result<void> finish() const;

private:
    std::string m_held;
};

// One framed line of a chat-completions stream.
struct SseLine {
    enum class Kind { data, done };
    Kind kind = Kind::data;
    std::string payload;
};

// Takes the complete lines out of `pending` and gives their data payloads and end markers in order;
// the text after the last line feed stays pending.
std::vector<SseLine> take_chat_stream_lines(std::string& pending);

}  // namespace zarn::app::ai
