#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::app::records {

// The records the AI chat commands hand back to the UI. Reading follows the common rules: members
// that are not listed are skipped.

// The single "type" of a Responses reasoning item and of its summary parts.
enum class ReasoningKind { reasoning };
enum class SummaryKind { summary_text };

struct Summary {
    SummaryKind type = SummaryKind::summary_text;
    std::string text;

    friend bool operator==(const Summary&, const Summary&) = default;
};

// A Responses reasoning item; its encrypted state goes back unchanged on the next turn.
struct Reasoning {
    std::string id;
    std::string encrypted_content;
    std::vector<Summary> summary;
    ReasoningKind type = ReasoningKind::reasoning;

    friend bool operator==(const Reasoning&, const Reasoning&) = default;
};

struct LlmToolCallFunction {
    std::string name;
    std::string arguments;  // JSON text as the model gave it, never parsed

    friend bool operator==(const LlmToolCallFunction&, const LlmToolCallFunction&) = default;
};

struct LlmToolCall {
    std::string id;
    std::string type;  // "function"
    LlmToolCallFunction function;

    friend bool operator==(const LlmToolCall&, const LlmToolCall&) = default;
};

// The result of both chat commands.
struct GlmChatResponse {
    std::optional<std::vector<Reasoning>> response_reasoning;  // none (left out) when the reply has no items
    std::string model;
    std::string content;
    std::optional<std::string> reasoning_content;
    std::optional<std::string> finish_reason;
    std::optional<std::uint32_t> prompt_tokens;
    std::optional<std::uint32_t> completion_tokens;
    std::optional<std::uint32_t> total_tokens;
    std::string raw_json;
    std::optional<std::vector<LlmToolCall>> tool_calls;

    friend bool operator==(const GlmChatResponse&, const GlmChatResponse&) = default;
};

// The payload of one "agent-llm-delta" event of a streamed reply.
struct AgentLlmDeltaPayload {
    std::string run_id;
    std::string delta;  // empty on the final event
    std::optional<std::string> reasoning_delta;
    bool done = false;
    std::optional<std::string> model;
    std::optional<std::string> finish_reason;
    std::optional<std::uint32_t> prompt_tokens;
    std::optional<std::uint32_t> completion_tokens;
    std::optional<std::uint32_t> total_tokens;

    friend bool operator==(const AgentLlmDeltaPayload&, const AgentLlmDeltaPayload&) = default;
};

const json::Enumeration<ReasoningKind>& json_enumeration(json::Tag<ReasoningKind>);
const json::Enumeration<SummaryKind>& json_enumeration(json::Tag<SummaryKind>);
const json::Record<Summary>& json_record(json::Tag<Summary>);
const json::Record<Reasoning>& json_record(json::Tag<Reasoning>);
const json::Record<LlmToolCallFunction>& json_record(json::Tag<LlmToolCallFunction>);
const json::Record<LlmToolCall>& json_record(json::Tag<LlmToolCall>);
const json::Record<GlmChatResponse>& json_record(json::Tag<GlmChatResponse>);
const json::Record<AgentLlmDeltaPayload>& json_record(json::Tag<AgentLlmDeltaPayload>);

}  // namespace zarn::app::records
