/*
 * Describes the JSON form of a chat model's reply: its reasoning items, tool calls, the complete
 * response and the incremental payload sent while a run is going on. Reasoning and its summaries
 * use snake_case keys, whereas the response and the delta payload use camelCase, so the key style
 * has to be chosen per struct. As elsewhere in these records, each table is a static built on
 * first use and returned by reference.
 */
#include "app/records/chat_exchange.hpp"

namespace zarn::app::records {

using json::member;

const json::Enumeration<ReasoningKind>& json_enumeration(json::Tag<ReasoningKind>) {
    // An enum with a single value acts as a fixed marker: the one text it can be written as is
    // "reasoning".
    static const json::Enumeration<ReasoningKind> enumeration{"ReasoningKind",
                                                              {{ReasoningKind::reasoning, "reasoning"}}};
    return enumeration;
}

const json::Enumeration<SummaryKind>& json_enumeration(json::Tag<SummaryKind>) {
    // Here the enumerator and its text are spelled alike, underscore included, unlike enums whose
    // texts use hyphens.
    static const json::Enumeration<SummaryKind> enumeration{"SummaryKind",
                                                            {{SummaryKind::summary_text, "summary_text"}}};
    return enumeration;
}

const json::Record<Summary>& json_record(json::Tag<Summary>) {
    static const json::Record<Summary> record{
        "Summary", {member<&Summary::type>("type"), member<&Summary::text>("text")}};
    return record;
}

const json::Record<Reasoning>& json_record(json::Tag<Reasoning>) {
    // summary is the only member marked as defaulted; id, encrypted_content and type have no such
    // allowance. The inline option changes presence alone and leaves the other settings as they
    // are.
    static const json::Record<Reasoning> record{
        "Reasoning",
        {member<&Reasoning::id>("id"), member<&Reasoning::encrypted_content>("encrypted_content"),
         member<&Reasoning::summary>("summary", {.presence = json::Presence::defaulted}),
         member<&Reasoning::type>("type")}};
    return record;
}

const json::Record<LlmToolCallFunction>& json_record(json::Tag<LlmToolCallFunction>) {
    static const json::Record<LlmToolCallFunction> record{
        "LlmToolCallFunction",
        {member<&LlmToolCallFunction::name>("name"), member<&LlmToolCallFunction::arguments>("arguments")}};
    return record;
}

const json::Record<LlmToolCall>& json_record(json::Tag<LlmToolCall>) {
    static const json::Record<LlmToolCall> record{
        "LlmToolCall",
        {member<&LlmToolCall::id>("id"), member<&LlmToolCall::type>("type"),
         member<&LlmToolCall::function>("function")}};
    return record;
}

const json::Record<GlmChatResponse>& json_record(json::Tag<GlmChatResponse>) {
    using Response = GlmChatResponse;
    // responseReasoning is left out when it holds nothing, so such a response begins with "model".
    // This option covers writing only that one member; the rest follow the codec's defaults.
    static const json::Record<Response> record{
        "GlmChatResponse",
        {member<&Response::response_reasoning>("responseReasoning", {.none = json::NoneForm::omitted}),
         member<&Response::model>("model"), member<&Response::content>("content"),
         member<&Response::reasoning_content>("reasoningContent"),
         member<&Response::finish_reason>("finishReason"), member<&Response::prompt_tokens>("promptTokens"),
         member<&Response::completion_tokens>("completionTokens"),
         member<&Response::total_tokens>("totalTokens"), member<&Response::raw_json>("rawJson"),
         member<&Response::tool_calls>("toolCalls")}};
    return record;
}

const json::Record<AgentLlmDeltaPayload>& json_record(json::Tag<AgentLlmDeltaPayload>) {
    using Payload = AgentLlmDeltaPayload;
    // Five keys, from "model" to "totalTokens", are spelled as in GlmChatResponse, but nothing
    // links the two tables, so a rename in one has to be repeated in the other to keep them alike.
    static const json::Record<Payload> record{
        "AgentLlmDeltaPayload",
        {member<&Payload::run_id>("runId"), member<&Payload::delta>("delta"),
         member<&Payload::reasoning_delta>("reasoningDelta"), member<&Payload::done>("done"),
         member<&Payload::model>("model"), member<&Payload::finish_reason>("finishReason"),
         member<&Payload::prompt_tokens>("promptTokens"),
         member<&Payload::completion_tokens>("completionTokens"),
         member<&Payload::total_tokens>("totalTokens")}};
    return record;
}

}  // namespace zarn::app::records
