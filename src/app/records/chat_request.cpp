/*
 * Describes to the JSON codec how a chat request and the records nested in it are read and
 * written. The tag argument only picks the json_record overload; the function returns one table
 * pairing each key with a struct member. A request refers to history messages and tool
 * definitions, and each of those has its own table here. The tables are function-local statics,
 * built on first use and then shared as const, so the overloads can be called in any order.
 */
#include "app/records/chat_request.hpp"

namespace zarn::app::records {

using json::member;

namespace {

// For members that are not std::optional: an absent key leaves the member at its default, for
// example an empty images vector.
constexpr json::MemberOptions k_defaulted{.presence = json::Presence::defaulted};
// In the array form of a request every position needs its element, null for an absent member.
constexpr json::MemberOptions k_positional{.presence = json::Presence::optional};

}  // namespace

const json::Record<LlmToolFunctionDef>& json_record(json::Tag<LlmToolFunctionDef>) {
    using Function = LlmToolFunctionDef;
    static const json::Record<Function> record{
        "LlmToolFunctionDef",
        {member<&Function::name>("name"), member<&Function::description>("description"),
         member<&Function::parameters>("parameters")}};
    return record;
}

const json::Record<LlmToolDef>& json_record(json::Tag<LlmToolDef>) {
    static const json::Record<LlmToolDef> record{
        "LlmToolDef", {member<&LlmToolDef::type>("type"), member<&LlmToolDef::function>("function")}};
    return record;
}

const json::Record<GlmHistoryMessage>& json_record(json::Tag<GlmHistoryMessage>) {
    using Message = GlmHistoryMessage;
    // The keys are the UI's own spelling, so responseReasoning and reasoning_content must both
    // stay as they are. tool_calls is kept as a plain json::Value, so its shape is not checked
    // against LlmToolCall here.
    static const json::Record<Message> record{
        "GlmHistoryMessage",
        {member<&Message::role>("role"),
         member<&Message::response_reasoning>("responseReasoning", k_defaulted),
         member<&Message::images>("images", k_defaulted),
         member<&Message::reasoning_content>("reasoning_content"),
         member<&Message::content>("content", k_defaulted), member<&Message::tool_calls>("tool_calls"),
         member<&Message::tool_call_id>("tool_call_id"), member<&Message::name>("name")}};
    return record;
}

const json::Record<GlmChatRequest>& json_record(json::Tag<GlmChatRequest>) {
    using Request = GlmChatRequest;
    // The order matters for the array form, where apiProtocol is element one and userMessage
    // element eight; a member inserted in between would shift all later ones. userMessage is the
    // one entry without options, so it gets no default.
    static const json::Record<Request> record{
        "GlmChatRequest",
        {member<&Request::api_protocol>("apiProtocol", k_positional),
         member<&Request::images>("images", k_defaulted),
         member<&Request::reasoning_effort>("reasoningEffort", k_positional),
         member<&Request::reasoning_protocol>("reasoningProtocol", k_positional),
         member<&Request::api_key>("apiKey", k_positional), member<&Request::model>("model", k_positional),
         member<&Request::run_id>("runId", k_positional), member<&Request::user_message>("userMessage"),
         member<&Request::history_messages>("historyMessages", k_positional),
         member<&Request::system_prompt>("systemPrompt", k_positional),
         member<&Request::context_json>("contextJson", k_positional),
         member<&Request::temperature>("temperature", k_positional),
         member<&Request::max_tokens>("maxTokens", k_positional),
         member<&Request::timeout_ms>("timeoutMs", k_positional),
         member<&Request::tools>("tools", k_positional),
         member<&Request::tool_choice>("toolChoice", k_positional),
         member<&Request::base_url>("baseUrl", k_positional)}};
    return record;
}

}  // namespace zarn::app::records
