/*
 * Translates between the chat-completions shape used by the callers and the shape of the Responses
 * protocol, in both directions. On the way out, build_responses_request flattens messages, tools
 * and tool choice into one new body. On the way back, parse_responses_result walks the output
 * items and gathers text, reasoning and tool calls into a chat answer. Nothing is kept between
 * calls: the byte and call budgets and the set of seen call IDs live for one result only. The
 * first part that cannot be converted fails the whole request or result, so no half-converted
 * value is returned.
 */
#include "app/ai/responses_protocol.hpp"

#include <set>

#include "app/ai/json_access.hpp"
#include "app/ai/provider.hpp"
#include "app/ai/sse_limits.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::ai {

namespace {

// Chat nests an image address as {"image_url":{"url":"u"}}, while Responses wants
// {"image_url":"u"}, so the inner url is lifted one level. A part of another type is an error
// rather than being dropped, because the model would otherwise answer without input the user gave
// it.
Result<json::Value> convert_content_part(const json::Value& part) {
    const json::Value& type = member(part, "type");
    json::Object converted;
    if (is_text(type, "text")) {
        converted.set("type", "input_text");
        converted.set("text", member(part, "text"));
    } else if (is_text(type, "image_url")) {
        converted.set("type", "input_image");
        converted.set("image_url", member(member(part, "image_url"), "url"));
    } else {
        return fail("不支持的 Responses 输入类型");
    }
    return json::Value(std::move(converted));
}

// Appends zero or more items to `input`, since one chat message can become several Responses
// items. Their order is reasoning, then content, then tool calls. A failure may leave items
// already appended, so the caller must drop `input` on error, as build_responses_request does.
Result<void> convert_message(const json::Value& message, json::Array& input) {
    const json::Value& role = member(message, "role");
    if (!is_text(role)) {
        return fail("missing message role");
    }
    // A tool result is matched to its call only by the call ID, so a result without one is
    // refused. This branch returns early: a tool message gives exactly one item and its other
    // members are not looked at.
    if (role.as_string() == "tool") {
        const json::Value& call_id = member(message, "tool_call_id");
        if (!is_text(call_id)) {
            return fail("missing call ID");
        }
        json::Object output;
        output.set("type", "function_call_output");
        output.set("call_id", call_id);
        output.set("output", member(message, "content"));
        input.emplace_back(std::move(output));
        return {};
    }
    // Earlier reasoning items go back unchanged and ahead of the content and calls of the same
    // message.
    if (const json::Value& reasoning = member(message, "responseReasoning");
        reasoning.kind() == json::Kind::array) {
        input.insert(input.end(), reasoning.as_array().begin(), reasoning.as_array().end());
    }
    const json::Value& content = member(message, "content");
    if (content.kind() == json::Kind::array) {
        json::Array parts;
        for (const json::Value& part : content.as_array()) {
            parts.push_back(ZARN_TRY(convert_content_part(part)));
        }
        json::Object item;
        item.set("role", role);
        item.set("content", std::move(parts));
        input.emplace_back(std::move(item));
    } else if (is_text(content) && !content.as_string().empty()) {
        json::Object item;
        item.set("role", role);
        item.set("content", content);
        input.emplace_back(std::move(item));
    }
    // Each call becomes a top-level item of its own. For example
    // {"id":"c1","function":{"name":"f","arguments":"{}"}} turns into call_id "c1", name "f" and
    // arguments "{}", and a later tool message refers to the same "c1".
    if (const json::Value& calls = member(message, "tool_calls"); calls.kind() == json::Kind::array) {
        for (const json::Value& call : calls.as_array()) {
            const json::Value& function = member(call, "function");
            json::Object item;
            item.set("type", "function_call");
            item.set("call_id", member(call, "id"));
            item.set("name", member(function, "name"));
            item.set("arguments", member(function, "arguments"));
            input.emplace_back(std::move(item));
        }
    }
    return {};
}

// Gives three outcomes: no value means the request carries no reasoning setting (missing or
// "auto"), a value is sent as it is, and any unknown word is an error. "none" is a real value that
// is sent, so it differs from "auto". Only "max" is renamed, to "xhigh".
Result<std::optional<std::string>> responses_effort(const std::optional<std::string>& effort) {
    const std::string given = effort.value_or("auto");
    if (given == "auto") {
        return std::nullopt;
    }
    if (given == "none" || given == "low" || given == "medium" || given == "high") {
        return given;
    }
    if (given == "max") {
        return "xhigh";
    }
    return fail("思考强度无效");
}

// A count that is missing, negative, fractional or above 4294967295 becomes no value instead of a
// wrapped number, so odd usage data never fails an otherwise good answer.
std::optional<std::uint32_t> token_count(const json::Value& usage, std::string_view key) {
    const json::Value& value = member(usage, key);
    if (value.kind() == json::Kind::u64 && value.as_u64() <= UINT32_MAX) {
        return static_cast<std::uint32_t>(value.as_u64());
    }
    return std::nullopt;
}

// Checks one function_call item and copies it into a chat tool call. `seen` and `usage` are shared
// by all items of one result, which is what makes the duplicate check and the total limits work
// across calls.
Result<records::LlmToolCall> read_function_call(const json::Value& item, std::set<std::string>& seen,
                                                SseStreamUsage& usage) {
    const json::Value& status = member(item, "status");
    // A missing status is accepted. A status that is present must be "completed", as a call still
    // in progress could carry partial arguments.
    if (item.kind() == json::Kind::object && item.as_object().find("status") != nullptr &&
        !is_text(status, "completed")) {
        return fail("模型工具调用尚未完成");
    }
    const json::Value& call_id = member(item, "call_id");
    // The insert comes last in the chain, so only an ID of 1 to 512 bytes is ever recorded, and a
    // second call with the same ID fails because its result could not be told apart.
    if (!is_text(call_id) || call_id.as_string().empty() || call_id.as_string().size() > 512 ||
        !seen.insert(call_id.as_string()).second) {
        return fail("工具调用编号缺失或重复");
    }
    ZARN_TRY(usage.count_sse_tool_call());
    const json::Value& name = member(item, "name");
    if (!is_text(name) || name.as_string().empty()) {
        return fail("工具名称缺失");
    }
    records::LlmToolCall call{call_id.as_string(), "function", {}};
    ZARN_TRY(usage.append_tool_name_checked(call.function.name, name.as_string()));
    const json::Value& arguments = member(item, "arguments");
    if (!is_text(arguments)) {
        return fail("工具参数缺失");
    }
    // The size limits are applied before parsing, so the parser never sees arguments over the
    // limit.
    ZARN_TRY(usage.append_tool_arguments_checked(call.function.arguments, arguments.as_string()));
    // Parsing is only a check: the original text is kept in the call. Text such as "[]" or an
    // empty string is refused because the arguments must be a JSON object.
    const auto parsed = json::parse(arguments.as_string());
    if (!parsed || parsed->kind() != json::Kind::object) {
        return fail("工具参数不是完整 JSON 对象");
    }
    return call;
}

}  // namespace

Result<json::Value> build_responses_request(const json::Object& chat_body,
                                            const std::optional<std::string>& reasoning_effort) {
    // The lookups below return references into this copy, so it has to live until the end of the
    // function.
    const json::Value body(chat_body);
    const json::Value& messages = member(body, "messages");
    if (messages.kind() != json::Kind::array) {
        return fail("missing messages");
    }
    json::Array input;
    for (const json::Value& message : messages.as_array()) {
        ZARN_TRY(convert_message(message, input));
    }
    json::Object converted;
    converted.set("model", member(body, "model"));
    converted.set("stream", member(body, "stream"));
    converted.set("input", std::move(input));
    converted.set("store", false);
    // The service is told not to store the exchange, so reasoning can reach a later turn only if
    // the client sends it back. This asks for the encrypted form, and parse_responses_result keeps
    // only the reasoning items that have it.
    converted.set("include", json::Array{json::Value("reasoning.encrypted_content")});
    if (const json::Value* max_tokens = chat_body.find("max_tokens")) {
        converted.set("max_output_tokens", *max_tokens);
    }
    if (const auto effort = ZARN_TRY(responses_effort(reasoning_effort))) {
        json::Object reasoning;
        reasoning.set("effort", *effort);
        converted.set("reasoning", std::move(reasoning));
    }
    if (const json::Value& tools = member(body, "tools"); tools.kind() == json::Kind::array) {
        json::Array converted_tools;
        for (const json::Value& tool : tools.as_array()) {
            if (!is_text(member(tool, "type"), "function")) {
                return fail("仅支持 Zarn 函数工具");
            }
            // A copy is edited, as the chat body is const. The wrapper is dropped:
            // {"type":"function","function":{"name":"f"}} becomes
            // {"name":"f","type":"function","strict":false}. Anything but an object is replaced by
            // an empty one so that as_object below is valid.
            json::Value function = member(tool, "function");
            if (function.kind() != json::Kind::object) {
                function = json::Object();
            }
            function.as_object().set("type", "function");
            function.as_object().set("strict", false);
            converted_tools.push_back(std::move(function));
        }
        converted.set("tools", std::move(converted_tools));
    }
    // Only the form that names a function needs flattening, from a nested name to a top-level one.
    // Other choices, such as the string "auto", pass through unchanged.
    if (const json::Value* choice = chat_body.find("tool_choice")) {
        if (is_text(member(*choice, "type"), "function")) {
            json::Object named;
            named.set("type", "function");
            named.set("name", member(member(*choice, "function"), "name"));
            converted.set("tool_choice", std::move(named));
        } else {
            converted.set("tool_choice", *choice);
        }
    }
    return json::Value(std::move(converted));
}

// Tries the most specific source first: the message of the error object, then a message on the
// result itself, then the reason it is incomplete. The fixed text remains when none of them is a
// string. The cut at 500 characters keeps a long service message from filling the error.
std::string responses_failure_text(const json::Value& result) {
    std::string detail = "未收到完整结果";
    if (const json::Value& message = member(member(result, "error"), "message"); is_text(message)) {
        detail = message.as_string();
    } else if (const json::Value& own = member(result, "message"); is_text(own)) {
        detail = own.as_string();
    } else if (const json::Value& reason = member(member(result, "incomplete_details"), "reason");
               is_text(reason)) {
        detail = reason.as_string();
    }
    return fmt::format("Responses: {}", first_chars(detail, 500));
}

Result<records::GlmChatResponse> parse_responses_result(const json::Value& result) {
    // Running out of output tokens is the one incomplete state that counts as an answer. It gives
    // finish reason "length" with empty content and no calls, because the output is not read in
    // that case. Every other state but "completed" is a failure.
    const bool cut = is_text(member(result, "status"), "incomplete") &&
                     is_text(member(member(result, "incomplete_details"), "reason"), "max_output_tokens");
    if (!cut && !is_text(member(result, "status"), "completed")) {
        // The text comes from the service, so it is passed as an argument and not as the format
        // string, where braces in it would be interpreted.
        return fail("{}", responses_failure_text(result));
    }
    records::GlmChatResponse answer;
    std::vector<records::Reasoning> reasoning;
    std::vector<records::LlmToolCall> calls;
    std::string finish = "length";
    if (!cut) {
        const json::Value& output = member(result, "output");
        if (output.kind() != json::Kind::array) {
            return fail("Responses 缺少输出");
        }
        SseStreamUsage usage;
        std::set<std::string> seen;
        for (const json::Value& item : output.as_array()) {
            const json::Value& type = member(item, "type");
            if (is_text(type, "reasoning")) {
                if (!is_text(member(item, "encrypted_content"))) {
                    continue;
                }
                auto read = json::from_value<records::Reasoning>(item);
                if (!read) {
                    return fail("Responses 思考记录格式无效");
                }
                reasoning.push_back(std::move(*read));
            } else if (is_text(type, "message")) {
                const json::Value& content = member(item, "content");
                if (content.kind() != json::Kind::array) {
                    return fail("Responses 消息缺少内容");
                }
                for (const json::Value& part : content.as_array()) {
                    const json::Value& text = member(part, "text");
                    const json::Value& refusal = member(part, "refusal");
                    // A refusal is added to the answer like normal text, so the user sees why
                    // there is no answer. Parts with neither string are skipped.
                    const json::Value& taken = is_text(text) ? text : refusal;
                    if (is_text(taken)) {
                        // All parts of all messages are joined into one string and share one
                        // generated-content budget.
                        ZARN_TRY(
                            usage.check_sse_byte_budget(answer.content, taken.as_string(), "Responses text"));
                    }
                }
            } else if (is_text(type, "function_call")) {
                calls.push_back(ZARN_TRY(read_function_call(item, seen, usage)));
            }
        }
        // Reasoning alone is not an answer.
        if (answer.content.empty() && calls.empty()) {
            return fail("Responses 没有返回文字或工具调用");
        }
        // Tool calls win over text: a result with both reports "tool_calls" and still keeps its
        // text.
        finish = calls.empty() ? "stop" : "tool_calls";
    }
    if (!reasoning.empty()) {
        answer.response_reasoning = std::move(reasoning);
    }
    const json::Value& model = member(result, "model");
    answer.model = is_text(model) ? model.as_string() : std::string();
    answer.finish_reason = finish;
    const json::Value& usage = member(result, "usage");
    answer.prompt_tokens = token_count(usage, "input_tokens");
    answer.completion_tokens = token_count(usage, "output_tokens");
    answer.total_tokens = token_count(usage, "total_tokens");
    // Doubled braces print as single ones, giving {"finish_reason":"stop","protocol":"responses"}.
    // No JSON escaping is needed because `finish` is one of three fixed words.
    answer.raw_json = fmt::format(R"({{"finish_reason":"{}","protocol":"responses"}})", finish);
    if (finish == "tool_calls") {
        answer.tool_calls = std::move(calls);
    }
    return answer;
}

}  // namespace zarn::app::ai
