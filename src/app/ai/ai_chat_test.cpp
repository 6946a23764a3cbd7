#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "app/ai/ai_commands.hpp"
#include "app/ai/chat_commands.hpp"
#include "app/ai/provider.hpp"
#include "app/ai/sse_limits.hpp"
#include "app/dispatch/test_context.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "tests/support/llm_standin.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::ai {
namespace {

using records::AgentLlmDeltaPayload;
using records::GlmChatRequest;
using zarn::testing::eventually;
using zarn::testing::LlmStandIn;
using zarn::testing::StandInAnswer;
using zarn::testing::TempDir;

std::string sse(std::string_view data) {
    return fmt::format("data: {}\n\n", data);
}

std::string content_chunk(std::string_view text) {
    return sse(fmt::format(R"({{"model":"m-1","choices":[{{"delta":{{"content":"{}"}}}}]}})", text));
}

// Comment lines, which the framing skips, of `bytes` bytes in all.
std::string comment_lines(std::size_t bytes) {
    std::string text;
    while (text.size() + 2 <= bytes) {
        text += ":\n";
    }
    text.resize(bytes, ':');
    return text;
}

StandInAnswer stream_of(std::vector<std::string> pieces,
                        std::optional<std::size_t> hold_after = std::nullopt) {
    return StandInAnswer{200, "text/event-stream", std::move(pieces), hold_after, ""};
}

// A one-shot answer that ends the chat at once.
StandInAnswer ok_answer() {
    return StandInAnswer{
        200, "application/json", {R"({"model":"m","choices":[{"finish_reason":"stop","message":{"content":"ok"}}]})"}, {}, ""};
}

std::size_t body_count(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::string request_text(const LlmStandIn& service, std::string_view json_members = "") {
    return fmt::format(R"({{"userMessage":"hi","apiKey":"sk-secret","runId":"run-1",)"
                       R"("baseUrl":"{}/v1"{}{}}})",
                       service.base_url(), json_members.empty() ? "" : ",", json_members);
}

GlmChatRequest request_to(const LlmStandIn& service, std::string_view json_members = "") {
    return json::from_value<GlmChatRequest>(json::parse(request_text(service, json_members)).value()).value();
}

// The events of one streamed chat, as the UI would receive them.
class DeltaLog {
public:
    DeltaSink sink() {
        return [this](const AgentLlmDeltaPayload& payload) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(payload);
        };
    }
    std::vector<AgentLlmDeltaPayload> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<AgentLlmDeltaPayload> m_events;
};

class AiChat : public ::testing::Test {
protected:
    ChatEnvironment environment() {
        return ChatEnvironment{data.path(), [](std::string_view) { return std::optional<std::string>(); }};
    }

    TempDir data;
    LlmStandIn service;
    AgentLlmCancelState cancel;
    DeltaLog deltas;
};

TEST_F(AiChat, StreamedAnswerArrivesPieceByPieceThenAsOneAnswer) {
    service.script(
        "/v1/chat/completions",
        stream_of(
            {content_chunk("Hel"), content_chunk("lo "), content_chunk("world"),
             sse(R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":7,"completion_tokens":3,"total_tokens":10}})"),
             sse("[DONE]")},
            3));
    auto answer = std::async(std::launch::async, [&] {
        return chat_with_glm_stream(request_to(service), environment(), cancel, deltas.sink());
    });
    // Three events while the service still holds its answer open.
    ASSERT_TRUE(eventually([&] { return deltas.events().size() == 3 && service.holding(); }));
    service.release();
    const auto result = answer.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->content, "Hello world");
    EXPECT_EQ(result->model, "m-1");
    EXPECT_EQ(result->finish_reason, "stop");
    EXPECT_EQ(result->raw_json,
              R"({"completion_tokens":3,"content_source":"content","event_count":4,"finish_reason":"stop",)"
              R"("model":"m-1","prompt_tokens":7,"stream":true,"tool_calls":null,"total_tokens":10})");
    const auto events = deltas.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].delta, "Hel");
    EXPECT_EQ(events[0].run_id, "run-1");
    EXPECT_FALSE(events[2].done);
    EXPECT_TRUE(events[3].done);
    EXPECT_EQ(events[3].total_tokens, 10u);
    EXPECT_EQ(cancel.size(), 0u);

    // The body went out with sorted keys, the stream defaults and the key only in the header.
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].body.starts_with(R"({"max_tokens":4096,"messages":[{"content":)"));
    EXPECT_NE(seen[0].body.find(R"("stream":true,"temperature":0.2})"), std::string::npos);
    EXPECT_EQ(seen[0].body.find("sk-secret"), std::string::npos);
    EXPECT_NE(seen[0].head.find("Authorization: Bearer sk-secret"), std::string::npos);
}

TEST_F(AiChat, ToolCallFragmentsJoinByIndex) {
    service.script(
        "/v1/chat/completions",
        stream_of(
            {sse(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c2","function":{"name":"get_"}}]}}]})"),
             sse(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"pin","arguments":"{\"p\""}},{"index":-1,"function":{"name":"x"}}]}}]})"),
             sse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","type":"function","function":{"name":"read","arguments":"{}"}},{"index":1,"function":{"arguments":":3}"}}]}}]})"),
             sse("[DONE]")}));
    const auto result = chat_with_glm_stream(request_to(service), environment(), cancel, deltas.sink());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->tool_calls);
    ASSERT_EQ(result->tool_calls->size(), 2u);
    EXPECT_EQ((*result->tool_calls)[0], (records::LlmToolCall{"c1", "function", {"read", "{}"}}));
    EXPECT_EQ((*result->tool_calls)[1], (records::LlmToolCall{"c2", "function", {"get_pin", R"({"p":3})"}}));
    EXPECT_EQ(result->content, "");
    // Only the final event: tool-call fragments emit nothing.
    EXPECT_EQ(deltas.events().size(), 1u);
}

TEST_F(AiChat, HostileStreamsEndWithTheirTextAndNothingApplied) {
    std::string many_calls = R"({"choices":[{"delta":{"tool_calls":[)";
    for (int i = 0; i < 65; ++i) {
        many_calls += fmt::format(R"({}{{"index":{},"function":{{"name":"f"}}}})", i == 0 ? "" : ",", i);
    }
    many_calls += "]}}]}";
    const std::string limit_tail =
        " exceeded the hard limit ({} > {} bytes/items); Zarn stopped reading the endpoint before applying "
        "any "
        "truncated result";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string error;
        std::optional<std::string> final_reason;
    };
    const std::vector<Case> cases = {
        {"65 tool calls",
         {sse(many_calls)},
         fmt::format("模型响应超出本次接收上限（SSE tool-call count{}），未执行修改。请缩小单段方案或重试",
                     fmt::format(fmt::runtime(limit_tail), 65, 64)),
         "resource_limit"},
        {"257-byte tool name",
         {sse(fmt::format(
             R"({{"choices":[{{"delta":{{"tool_calls":[{{"index":0,"function":{{"name":"{}"}}}}]}}}}]}})",
             std::string(257, 'n')))},
         fmt::format("模型响应超出本次接收上限（SSE tool name{}），未执行修改。请缩小单段方案或重试",
                     fmt::format(fmt::runtime(limit_tail), 257, 256)),
         "resource_limit"},
        {"8 MiB + 1",
         {comment_lines(8388609)},
         fmt::format("模型响应超出本次接收上限（SSE response bytes{}），未执行修改。请缩小单段方案或重试",
                     fmt::format(fmt::runtime(limit_tail), 8388609, 8388608)),
         "resource_limit"},
        {"invalid UTF-8",
         {content_chunk("a"), "data: \xFF\n"},
         std::string(k_invalid_utf8_stream),
         std::nullopt},
        {"cut character", {content_chunk("a"), "\xE4"}, std::string(k_utf8_stream_cut), std::nullopt},
        {"only done", {sse("[DONE]")}, "LLM stream returned empty content", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        LlmStandIn one;
        one.script("/v1/chat/completions", stream_of(row.pieces));
        DeltaLog log;
        const auto result = chat_with_glm_stream(request_to(one), environment(), cancel, log.sink());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, row.error);
        const auto events = log.events();
        const bool final_event = !events.empty() && events.back().done;
        EXPECT_EQ(final_event, row.final_reason.has_value());
        if (final_event) {
            EXPECT_EQ(events.back().finish_reason, row.final_reason);
        }
    }
}

TEST_F(AiChat, ADroppedConnectionKeepsTheTextReceivedSoFar) {
    StandInAnswer dropped = stream_of({content_chunk("partial answer")});
    dropped.cut_off = true;
    service.script("/v1/chat/completions", dropped);
    const auto result = chat_with_glm_stream(request_to(service), environment(), cancel, deltas.sink());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->content, "partial answer");
    EXPECT_EQ(result->finish_reason, "stream_error_partial");

    LlmStandIn silent;
    StandInAnswer nothing = stream_of({": keep-alive\n"});
    nothing.cut_off = true;
    silent.script("/v1/chat/completions", nothing);
    const auto failed = chat_with_glm_stream(request_to(silent), environment(), cancel, deltas.sink());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("LLM stream read failed: ")) << failed.error().message;
}

TEST_F(AiChat, RefusedAnswersAndRedirectsGiveTheStatus) {
    service.script(
        "/v1/chat/completions",
        StandInAnswer{429, "application/json", {R"({"error":{"message":"rate limited"}})"}, {}, ""});
    service.script("/v1/chat/completions",
                   StandInAnswer{302, "text/plain", {"moved"}, {}, "Location: /v1/elsewhere\r\n"});
    auto refused = chat_with_glm_stream(request_to(service), environment(), cancel, deltas.sink());
    EXPECT_EQ(refused.error().message, "LLM API HTTP 429: rate limited");
    auto redirected = chat_with_glm(request_to(service), environment());
    EXPECT_EQ(redirected.error().message, "LLM API HTTP 302: moved");
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(AiChat, CancelClosesTheServiceConnectionWhileItHolds) {
    service.script("/v1/chat/completions", stream_of({content_chunk("partial"), content_chunk("never")}, 1));
    auto answer = std::async(std::launch::async, [&] {
        return chat_with_glm_stream(request_to(service), environment(), cancel, deltas.sink());
    });
    ASSERT_TRUE(eventually([&] { return service.holding() && deltas.events().size() == 1; }));
    EXPECT_EQ(cancel.cancel_glm_stream("  run-1 ").value(), "cancel requested: run-1");
    const auto result = answer.get();
    EXPECT_EQ(result.error().message, "AI request cancelled");
    EXPECT_TRUE(eventually([&] { return service.client_closed(); }));
    EXPECT_EQ(cancel.size(), 0u);
    EXPECT_EQ(deltas.events().size(), 1u);  // no final event
}

TEST_F(AiChat, ACancelMadeBeforeTheChatStopsItAtOnce) {
    service.script("/v1/chat/completions", stream_of({content_chunk("x"), sse("[DONE]")}));
    ASSERT_TRUE(cancel.cancel_glm_stream("run-1"));
    const auto result = chat_with_glm_stream(request_to(service), environment(), cancel, deltas.sink());
    EXPECT_EQ(result.error().message, "AI request cancelled");
}

TEST_F(AiChat, ResponsesRequestsCarryTheConvertedBodyAndReturnReasoning) {
    const std::string completed =
        R"({"type":"response.completed","response":{"status":"completed","model":"r-1","output":[)"
        R"({"type":"reasoning","id":"rs1","encrypted_content":"enc","summary":[]},)"
        R"({"type":"message","content":[{"type":"output_text","text":"Hi "},{"type":"refusal","refusal":"there"}]}],)"
        R"("usage":{"input_tokens":5,"output_tokens":2,"total_tokens":7}}})";
    service.script("/v1/responses", stream_of({sse(R"({"type":"response.created"})"),
                                               "data: {\"type\":\"response.output_text.delta\",\n",
                                               "data: \"delta\":\"Hi \"}\n\n", sse(completed)}));
    const auto result = chat_with_glm_stream(
        request_to(service, R"("apiProtocol":"responses","reasoningEffort":"max","temperature":0.5)"),
        environment(), cancel, deltas.sink());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->content, "Hi there");
    ASSERT_TRUE(result->response_reasoning);
    EXPECT_EQ((*result->response_reasoning)[0].encrypted_content, "enc");
    EXPECT_EQ(result->raw_json, R"({"finish_reason":"stop","protocol":"responses"})");
    const auto events = deltas.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].delta, "Hi ");
    EXPECT_TRUE(events[1].done);

    const std::string body = service.requests().at(0).body;
    EXPECT_NE(body.find(R"("include":["reasoning.encrypted_content"],"input":[{"content":")"),
              std::string::npos);
    EXPECT_NE(body.find(R"("max_output_tokens":4096,"model":"glm-4-flash","reasoning":{"effort":"xhigh"},)"
                        R"("store":false,"stream":true})"),
              std::string::npos);
    EXPECT_EQ(body.find("temperature"), std::string::npos);
}

TEST_F(AiChat, ResponsesStreamsThatNeverCompleteFail) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{sse(R"({"type":"response.output_text.delta","delta":"x"})"), sse("[DONE]")},
         "Responses 未确认完成，工具未执行"},
        {{"data: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\"}}\n"},
         "Responses 连接在确认完成前中断，工具未执行"},
        {{sse("not json")}, "Responses 事件格式无效"},
        {{sse(R"({"type":"response.failed","response":{"error":{"message":"quota"}}})")}, "Responses: quota"},
    };
    for (const auto& [pieces, error] : cases) {
        SCOPED_TRACE(error);
        LlmStandIn one;
        one.script("/v1/responses", stream_of(pieces));
        const auto result = chat_with_glm_stream(request_to(one, R"("apiProtocol":"responses")"),
                                                 environment(), cancel, deltas.sink());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, error);
    }
}

TEST_F(AiChat, OneShotChatReadsTheWholeAnswer) {
    service.script(
        "/v1/chat/completions",
        StandInAnswer{200,
                      "application/json",
                      {R"({"model":"m-2","choices":[{"finish_reason":"stop","message":{"content":[)"
                       R"({"type":"text","text":" a "},{"type":"image_url"},"b"]}}],)"
                       R"("usage":{"prompt_tokens":12.5,"completion_tokens":3}})"},
                      {},
                      ""});
    const auto result = chat_with_glm(request_to(service, R"("maxTokens":1,"temperature":5)"), environment());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->content, "a\nb");
    EXPECT_EQ(result->prompt_tokens, std::nullopt);
    EXPECT_EQ(result->completion_tokens, 3u);
    const std::string body = service.requests().at(0).body;
    EXPECT_NE(body.find(R"({"max_tokens":64,)"), std::string::npos);
    EXPECT_NE(body.find(R"("stream":false,"temperature":1.2})"), std::string::npos);
}

// What the page sends, its system prompt included, passes the bundle's redaction on its way out: secrets
// its redactor did not know are masked where they stand, the key in any encoding; its placeholders and
// the service's own turns stay.
TEST_F(AiChat, WhatLeavesForTheServiceIsRedactedByWhereSecretsStand) {
    service.script("/v1/chat/completions", ok_answer());
    const std::string text = fmt::format(
        R"({{"userMessage":"fix char pass[] = \"it's-hunter2\"; token = \"__ZARN_PRIVATE_1__\";","apiKey":"sk-secret/key+1",)"
        R"("systemPrompt":"Board notes: const char* net = \"sys-pw-5\"; WiFi.begin(\"n\", net); key sk-s%65cret/key+1",)"
        R"("baseUrl":"{}/v1","contextJson":"{{\"log\":\"GET /x?key=sk-secret%2Fkey%2B1 mqtt://u:broker-pw@h\"}}",)"
        R"("historyMessages":[{{"role":"tool","content":"WiFi.softAP(\"ap\", \"softap-pw\");"}},)"
        R"({{"role":"assistant","content":"use password = \"__ZARN_PRIVATE_2__\" here"}}]}})",
        service.base_url());
    const auto request = json::from_value<GlmChatRequest>(json::parse(text).value()).value();
    ASSERT_TRUE(chat_with_glm(request, environment()));
    const std::string body = service.requests().at(0).body;
    for (const std::string secret :
         {"it's-hunter2", "hunter2", "sk-secret%2Fkey%2B1", "broker-pw", "softap-pw", "sys-pw-5", "sk-s%65cret"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(body.find(secret), std::string::npos) << body;
    }
    for (const std::string kept : {"__ZARN_PRIVATE_1__", "use password = \\\"__ZARN_PRIVATE_2__\\\" here",
                                   "WiFi.softAP(\\\"ap\\\", \\\"<已隐去密钥>\\\")",
                                   "Board notes: const char* net = \\\"<已隐去密钥>\\\"; WiFi.begin(\\\"n\\\", net); key <已隐去密钥>"}) {
        SCOPED_TRACE(kept);
        EXPECT_NE(body.find(kept), std::string::npos) << body;
    }
}

// Every text the request carries leaves through that one redaction, whichever member the page put it in:
// a turn it calls the service's, a tool call's arguments, a tool's description, reasoning, a system
// prompt whose secret reaches the credential through a copy.
TEST_F(AiChat, EveryTextOfTheRequestLeavesMasked) {
    struct Row {
        const char* name;
        std::string members;
        std::string secret;
    };
    const std::vector<Row> rows = {
        {"a system prompt that copies a literal into a credential",
         R"("systemPrompt":"char b[9]; strcpy(b, \"sys-copy-pw\"); WiFi.begin(\"n\", b);")", "sys-copy-pw"},
        {"an assistant turn the page wrote",
         R"("historyMessages":[{"role":"assistant","content":"WiFi.begin(\"n\", \"turn-pw-1\");"}])", "turn-pw-1"},
        {"a tool call's arguments",
         R"("historyMessages":[{"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function",)"
         R"("function":{"name":"set","arguments":"{\"password\":\"call-pw-2\"}"}}]},)"
         R"({"role":"tool","tool_call_id":"c1","content":"ok"}])",
         "call-pw-2"},
        {"reasoning the page sent back",
         R"("historyMessages":[{"role":"assistant","content":"","reasoning_content":"the key is sk-secret",)"
         R"("tool_calls":[{"id":"c2","type":"function","function":{"name":"f","arguments":"{}"}}]},)"
         R"({"role":"tool","tool_call_id":"c2","content":"ok"}])",
         "sk-secret"},
        {"a tool's description",
         R"("tools":[{"type":"function","function":{"name":"f","description":"log in with password=tool-pw-3"}}])",
         "tool-pw-3"},
        // The code and the prose the page sends, read as the compiler and a person read them.
        {"a struct array's element in the context's JSON copy of the code",
         R"("contextJson":"{\"code\":\"struct Cfg { const char* s; const char* k; };\\nCfg cfgs[] = { {\\\"NetA\\\", )"
         R"(\\\"ctx-arr-pw\\\"} };\\nWiFi.begin(cfgs[0].s, cfgs[0].k);\"}")",
         "ctx-arr-pw"},
        {"a name given at a line's start in the context's JSON copy of the code",
         R"("contextJson":"{\"code\":\"String word;\\nword = \\\"ctx-word-pw\\\";\\nWiFi.begin(\\\"Home\\\", word.c_str());\"}")",
         "ctx-word-pw"},
        {"a password the system prompt writes in words", R"("systemPrompt":"The wifi password is sys-prose-pw9 for the lab.")",
         "sys-prose-pw9"},
        {"a password the system prompt writes in Chinese words", R"("systemPrompt":"实验室wifi密码是zh-prose-pw8，谢谢")",
         "zh-prose-pw8"},
        {"a macro with parameters in a history message",
         R"("historyMessages":[{"role":"user","content":"#define CONNECT(s, p) WiFi.begin(s, p)\nCONNECT(\"Home\", \"hist-macro-pw\");"}])",
         "hist-macro-pw"},
        {"a literal handed to the sketch's own helper in a history message",
         R"("historyMessages":[{"role":"user","content":"void up(const char* s, const char* k) { WiFi.begin(s, k); }\nup(\"Home\", \"hist-helper-pw\");"}])",
         "hist-helper-pw"},
        {"a name one message gives and another hands to a credential",
         R"("historyMessages":[{"role":"user","content":"const char* netWord = \"cross-msg-pw\";"},)"
         R"({"role":"assistant","content":"Then call WiFi.begin(\"Home\", netWord);"}])",
         "cross-msg-pw"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service.script("/v1/chat/completions", ok_answer());
        const std::size_t sent = service.requests().size();
        ASSERT_TRUE(chat_with_glm(request_to(service, row.members), environment()));
        ASSERT_EQ(service.requests().size(), sent + 1);
        const std::string body = service.requests().back().body;
        EXPECT_EQ(body.find(row.secret), std::string::npos) << body;
        EXPECT_NE(body.find("<已隐去密钥>"), std::string::npos) << body;
    }
}

// The chat command reads the page's language as the export commands do: each text of the request leaves
// with that language's marks for what was hidden, and a request that names none keeps the Chinese ones.
class AiChatCommand : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    LlmStandIn service;
    AgentLlmCancelState cancel;
    AiStoreLock lock;
    dispatch::CommandBodies bodies = ai_command_bodies(cancel, lock);
};

TEST_F(AiChatCommand, EveryTextOfTheRequestLeavesWithTheMarksOfThePageLanguage) {
    struct Reader {
        const char* language;  // the command's `language` argument, none when empty
        std::string_view secret_mark;
        std::string_view user_mark;
        std::string_view foreign;  // what no mark of this reader starts with
    };
    // Each member the page fills: the system prompt, a history turn, a tool's description, the context.
    const std::string members =
        R"("systemPrompt":"char b[9]; strcpy(b, \"sys-copy-pw\"); WiFi.begin(\"n\", b);",)"
        R"("historyMessages":[{"role":"assistant","content":"Fetch https://bob:turn-pw-1@example.com/x"}],)"
        R"("tools":[{"type":"function","function":{"name":"f","description":"log in with password=tool-pw-3"}}],)"
        R"("contextJson":"{\"code\":\"String word;\\nword = \\\"ctx-word-pw\\\";\\nWiFi.begin(\\\"Home\\\", word.c_str());\"}")";
    for (const Reader& reader : {Reader{"", "<已隐去密钥>", "<已隐去用户名>", "<secret hidden>"},
                                 Reader{"zh-CN", "<已隐去密钥>", "<已隐去用户名>", "<secret hidden>"},
                                 Reader{"en-US", "<secret hidden>", "<user name hidden>", "<已隐去"}}) {
        SCOPED_TRACE(reader.language);
        service.script("/v1/chat/completions", ok_answer());
        const std::size_t sent = service.requests().size();
        const std::string language =
            *reader.language == '\0' ? std::string() : fmt::format(R"(,"language":"{}")", reader.language);
        const auto answered = call_body(bodies, "chat_with_glm",
                                        fmt::format(R"({{"req":{}{}}})", request_text(service, members), language));
        ASSERT_TRUE(answered) << json::write(answered.error());
        ASSERT_EQ(service.requests().size(), sent + 1);
        const std::string body = service.requests().back().body;
        for (const std::string_view secret : {"sys-copy-pw", "turn-pw-1", "tool-pw-3", "ctx-word-pw", "bob"}) {
            EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
        }
        EXPECT_GE(body_count(body, reader.secret_mark), 4u) << body;
        EXPECT_NE(body.find(reader.user_mark), std::string::npos) << body;
        EXPECT_EQ(body.find(reader.foreign), std::string::npos) << body;
    }
}

// A request whose code is too tangled to read within the work its size allows is refused before it leaves,
// with the reason the page says in its language, and the service receives nothing.
TEST_F(AiChat, ARequestTooTangledToRedactIsRefusedAndNothingLeaves) {
    std::string chain = "const char* link0 = \\\"chain-pw-0\\\";\\n";
    for (int at = 1; at < 20000; ++at) {
        chain += fmt::format("const char* link{} = link{};\\n", at, at - 1);
    }
    chain += "WiFi.begin(\\\"Home\\\", link19999);";
    const std::size_t sent = service.requests().size();
    const auto result = chat_with_glm(request_to(service, fmt::format(R"("systemPrompt":"{}")", chain)), environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "AI 请求内容无法可靠脱敏，未发送");
    EXPECT_EQ(service.requests().size(), sent);
}

TEST_F(AiChat, ModelListingGivesSortedUniqueIds) {
    service.script("/v1/models", StandInAnswer{200,
                                               "application/json",
                                               {R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"id":""},)"
                                                R"({"id":"x\ty"},{"id":7},"z"]})"},
                                               {},
                                               ""});
    const auto models = ai_list_models("  " + service.base_url() + "/v1// ", " key ");
    ASSERT_TRUE(models) << models.error().message;
    EXPECT_EQ(*models, (std::vector<std::string>{"a", "b"}));
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/v1/models");
    EXPECT_NE((seen[0].head + "\r\n").find("\r\nAuthorization: Bearer key\r\n"), std::string::npos);

    const std::pair<std::string, std::string> refused[] = {
        {"http://api.example.com/v1", "请使用 HTTPS API 地址，本机服务可用 HTTP"},
        {service.base_url() + "/v1?x=1", "请使用 HTTPS API 地址，本机服务可用 HTTP"},
        {"not a url", "API 地址无效"},
    };
    for (const auto& [address, error] : refused) {
        SCOPED_TRACE(address);
        EXPECT_EQ(ai_list_models(address, "key").error().message, error);
    }
    EXPECT_EQ(ai_list_models(service.base_url(), "  ").error().message, "请先填写 API 密钥");
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(AiProvider, EndpointAddresses) {
    const ServiceHosts hosts;
    struct Case {
        const char* base;
        const char* chat;
        const char* responses;
    };
    const Case cases[] = {
        {"https://host/v1/", "https://host/v1/chat/completions", "https://host/v1/responses"},
        {"https://host/v1/chat/completions", "https://host/v1/chat/completions", "https://host/v1/responses"},
        {"https://host/v1/responses", "https://host/v1/chat/completions", "https://host/v1/responses"},
        {"https://host/api/chatcompletion_v2", "https://host/api/chatcompletion_v2",
         "https://host/api/chatcompletion_v2/responses"},
        {"", "https://open.bigmodel.cn/api/paas/v4/chat/completions",
         "https://open.bigmodel.cn/api/paas/v4/responses"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.base);
        EXPECT_EQ(build_chat_endpoint_url(row.base, WireProtocol::chat, hosts).value(), row.chat);
        EXPECT_EQ(build_chat_endpoint_url(row.base, WireProtocol::responses, hosts).value(), row.responses);
    }
    // Capitals are recognised and kept.
    EXPECT_EQ(build_chat_endpoint_url("HTTPS://HOST/V1/CHAT/COMPLETIONS", WireProtocol::chat, hosts).value(),
              "HTTPS://HOST/V1/CHAT/COMPLETIONS");
    EXPECT_EQ(build_chat_endpoint_url("not a url", WireProtocol::responses, hosts).error().message,
              "API 地址无效");
    EXPECT_EQ(build_chat_endpoint_url("not a url", WireProtocol::chat, hosts).value(),
              "not a url/chat/completions");
}

TEST(AiProvider, KeysComeFromTheRequestElseTheProvidersVariables) {
    const std::map<std::string, std::string> variables = {{"DEEPSEEK_API_KEY", "   "},
                                                          {"ZARN_DEEPSEEK_API_KEY", "deep"},
                                                          {"OPENAI_API_KEY", "open"},
                                                          {"GLM_API_KEY", "glm"}};
    const dispatch::EnvironmentLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    EXPECT_EQ(resolve_ai_api_key(" given ", std::nullopt, "", lookup), "given");
    EXPECT_EQ(resolve_ai_api_key(std::nullopt, std::nullopt, "https://API.DeepSeek.com", lookup), "deep");
    EXPECT_EQ(resolve_ai_api_key(std::nullopt, "openai", "https://api.deepseek.com", lookup), "open");
    EXPECT_EQ(resolve_ai_api_key(std::nullopt, "GLM", "", lookup), "glm");
}

TEST(AiProvider, SettingsPickTheFirstEntryOfTheActiveProvider) {
    TempDir data;
    zarn::testing::write_tree_file(
        data / "state/ai_settings.json",
        R"({"active_provider":" DeepSeek ","providers":[{"id":"glm","base_url":"g"},)"
        R"({"id":"deepseek","base_url":" https://d/v1 ","default_model":" m "},{"id":"deepseek","base_url":"second"}]})");
    const auto settings = load_ai_provider_settings(data.path());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->id, "deepseek");
    EXPECT_EQ(settings->base_url, "https://d/v1");
    EXPECT_EQ(settings->default_model, "m");
    zarn::testing::write_file(data / "state/ai_settings.json", "{broken");
    EXPECT_FALSE(load_ai_provider_settings(data.path()));
}

TEST(AiCancel, TheRegistryKeepsAtMost256RecentRequests) {
    AgentLlmCancelState state;
    const auto start = AgentLlmCancelState::Clock::now();
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(state.cancel_glm_stream(fmt::format("r{}", i), start + std::chrono::seconds(i)));
    }
    ASSERT_TRUE(state.cancel_glm_stream("r5", start + std::chrono::seconds(300)));
    EXPECT_EQ(state.size(), 256u);
    ASSERT_TRUE(state.cancel_glm_stream("new", start + std::chrono::seconds(300)));
    EXPECT_EQ(state.size(), 256u);
    EXPECT_FALSE(state.take("r0", "").value());
    // 600 s after r2's request it stays; a second later it goes.
    ASSERT_TRUE(state.cancel_glm_stream("later", start + std::chrono::seconds(602)));
    EXPECT_TRUE(state.take("r2", "").value());
    ASSERT_TRUE(state.cancel_glm_stream("later", start + std::chrono::seconds(604)));
    EXPECT_FALSE(state.take("r3", "").value());
    EXPECT_EQ(state.cancel_glm_stream(" ").error().message, "runId is empty");
    EXPECT_EQ(state.cancel_glm_stream("a\tb").error().message, "runId contains control characters");
}

}  // namespace
}  // namespace zarn::app::ai
