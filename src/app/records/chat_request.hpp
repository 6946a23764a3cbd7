#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/chat_exchange.hpp"
#include "app/records/secret_text.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::records {

// The argument `req` of the chat commands and the records inside it. Unknown keys are skipped;
// defaults and limits for absent members belong to the chat commands. The API key is a secret:
// it is written masked wherever the request is written or logged.

struct LlmToolFunctionDef {
    std::string name;
    std::optional<std::string> description;
    std::optional<json::Value> parameters;  // the parameter schema, not checked here

    friend bool operator==(const LlmToolFunctionDef&, const LlmToolFunctionDef&) = default;
};

struct LlmToolDef {
    std::string type;  // the UI sends "function"
    LlmToolFunctionDef function;

    friend bool operator==(const LlmToolDef&, const LlmToolDef&) = default;
};

// One earlier message of the conversation; its keys mix camelCase and snake_case as the UI sends them.
struct GlmHistoryMessage {
    std::string role;
    std::vector<Reasoning> response_reasoning;
    std::vector<std::string> images;
    std::optional<std::string> reasoning_content;
    std::string content;
    std::optional<json::Value> tool_calls;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> name;

    friend bool operator==(const GlmHistoryMessage&, const GlmHistoryMessage&) = default;
};

struct GlmChatRequest {
    std::optional<std::string> api_protocol;
    std::vector<std::string> images;  // data URLs, not looked into
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> reasoning_protocol;
    std::optional<SecretText> api_key;
    std::optional<std::string> model;
    std::optional<std::string> run_id;
    std::string user_message;
    std::optional<std::vector<GlmHistoryMessage>> history_messages;
    std::optional<std::string> system_prompt;
    std::optional<std::string> context_json;  // a JSON document carried as text
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::vector<LlmToolDef>> tools;
    std::optional<json::Value> tool_choice;
    std::optional<std::string> base_url;

    friend bool operator==(const GlmChatRequest&, const GlmChatRequest&) = default;
};

const json::Record<LlmToolFunctionDef>& json_record(json::Tag<LlmToolFunctionDef>);
const json::Record<LlmToolDef>& json_record(json::Tag<LlmToolDef>);
const json::Record<GlmHistoryMessage>& json_record(json::Tag<GlmHistoryMessage>);
const json::Record<GlmChatRequest>& json_record(json::Tag<GlmChatRequest>);

}  // namespace zarn::app::records
