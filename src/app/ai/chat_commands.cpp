/*
 * Sends one prepared chat request over HTTP and turns the reply into a GlmChatResponse, either
 * from a whole body or from a server-sent event stream. Both entry points build the request, go
 * through `send` and check the status; the protocol chosen during preparation then decides which
 * reader gets the stream. The streaming readers pass text on through the sink as it arrives and
 * return the assembled answer at the end. Cancellation is keyed by run id and polled through a
 * CancelWatcher, while an SseStreamUsage per stream does the counting against the receive limits.
 */
#include "app/ai/chat_commands.hpp"

#include <algorithm>
#include <map>

#include "app/ai/json_access.hpp"
#include "app/ai/responses_protocol.hpp"
#include "app/ai/sse_limits.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "platform/http/http_stream.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::app::ai {

namespace {

using platform::http::HttpStream;
using platform::http::StreamStep;
using records::AgentLlmDeltaPayload;
using records::GlmChatResponse;

// 8 MiB for a 2xx body and 256 KiB for an error body, of which `refused_text` shows just a
// message.
constexpr std::uint64_t k_success_body_cap = 8388608;
constexpr std::uint64_t k_error_body_cap = 262144;

// Blank text counts as absent: "  " gives nullopt and " stop " gives "stop". `interpret` depends
// on this, so that a later chunk with an empty model or finish reason does not wipe out the one
// already kept.
std::optional<std::string> nonempty_text(const json::Value& value) {
    if (is_text(value) && !text::trim_white_space(value.as_string()).empty()) {
        return std::string(text::trim_white_space(value.as_string()));
    }
    return std::nullopt;
}

// Values above 32 bits wrap instead of failing: 4294967301 becomes 5. A value of another kind,
// such as text or null, gives nullopt, which leaves the count unknown rather than zero.
std::optional<std::uint32_t> low_32_bits(const json::Value& value) {
    if (value.kind() == json::Kind::u64) {
        return static_cast<std::uint32_t>(value.as_u64());
    }
    return std::nullopt;
}

// Prefers the error.message text of a JSON body. A body that does not parse, or has no such text,
// is quoted itself, cut at 500 characters so that an HTML error page cannot flood the message.
std::string refused_text(long status, const std::string& body) {
    std::string detail;
    const auto parsed = json::parse(body);
    if (parsed && is_text(member(member(*parsed, "error"), "message"))) {
        detail = member(member(*parsed, "error"), "message").as_string();
    } else {
        detail = truncate_chars_with_marker(body, 500);
    }
    return fmt::format("LLM API HTTP {}: {}", status, detail);
}

// Accepts content as plain text or as an array of parts. Each part is trimmed, blank and non-text
// parts are skipped, and the rest are joined by newlines: ["a", {"type":"text","text":" b "},
// {"type":"image_url"}] gives "a\nb". Any other kind gives an empty string.
std::string join_text_parts(const json::Value& value) {
    if (is_text(value)) {
        return std::string(text::trim_white_space(value.as_string()));
    }
    if (value.kind() != json::Kind::array) {
        return {};
    }
    std::string joined;
    for (const json::Value& element : value.as_array()) {
        const json::Value* text = nullptr;
        if (is_text(element)) {
            text = &element;
        } else if (member(element, "type") == json::Value("text") && is_text(member(element, "text"))) {
            text = &member(element, "text");
        }
        const std::string_view trimmed = text != nullptr ? text::trim_white_space(text->as_string()) : "";
        if (!trimmed.empty()) {
            joined += joined.empty() ? "" : "\n";
            joined += trimmed;
        }
    }
    return joined;
}

// Reasoning stands in only when the content is blank, so a reply that carries nothing but
// reasoning still yields an answer.
std::string message_text_of(const json::Value& message) {
    std::string content = join_text_parts(member(message, "content"));
    return content.empty() ? join_text_parts(member(message, "reasoning_content")) : content;
}

// Opens the POST and waits for the response head, but does not look at the status; both callers do
// that before choosing how to read the body. `stopped_text` is a reference because the stop check
// fills it while `wait_head` is running, so its value matters only after that call returns.
Result<HttpStream> send(const PreparedChatRequest& prepared, const platform::http::StopCheck& stop,
                        std::string& stopped_text) {
    auto stream =
        HttpStream::open({platform::http::HttpMethod::post, prepared.endpoint, chat_request_headers(prepared),
                          json::write(prepared.body, json::Layout::compact_sorted), prepared.timeout});
    if (!stream) {
        return fail("Failed to create HTTP client: {}", stream.error().message);
    }
    const StreamStep head = stream->wait_head(stop);
    if (head.kind == StreamStep::Kind::stopped) {
        return fail("{}", stopped_text);
    }
    if (head.kind == StreamStep::Kind::failed) {
        return fail("LLM request failed: {}", head.bytes);
    }
    return std::move(*stream);
}

// Reads a whole chat-completions body. Only the first choice is used, and wrongly typed optional
// fields fall back to a default instead of failing the reply.
Result<GlmChatResponse> read_chat_completion(const std::string& body) {
    const auto parsed = json::parse(body);
    if (!parsed) {
        return fail("LLM JSON parse failed: {}", parsed.error().message);
    }
    const json::Value& choices = member(*parsed, "choices");
    if (choices.kind() != json::Kind::array || choices.as_array().empty()) {
        return fail("LLM response missing choices[0]");
    }
    const json::Value& choice = choices.as_array().front();
    const json::Value& message = member(choice, "message");
    GlmChatResponse answer;
    answer.content = message_text_of(message);
    if (is_text(member(choice, "finish_reason"))) {
        answer.finish_reason = member(choice, "finish_reason").as_string();
    }
    // The list is created as soon as the reply has a tool_calls array, so it may be present but
    // empty; the emptiness check below has to test for both cases.
    if (const json::Value& calls = member(message, "tool_calls"); calls.kind() == json::Kind::array) {
        answer.tool_calls.emplace();
        for (const json::Value& call : calls.as_array()) {
            const json::Value& function = member(call, "function");
            // An entry without a "function" key is dropped. One whose function lacks usable fields
            // is kept, with an empty name and "{}" as arguments, so that the arguments still parse
            // as JSON.
            if (call.kind() != json::Kind::object || call.as_object().find("function") == nullptr) {
                continue;
            }
            answer.tool_calls->push_back(records::LlmToolCall{
                is_text(member(call, "id")) ? member(call, "id").as_string() : "",
                is_text(member(call, "type")) ? member(call, "type").as_string() : "function",
                {is_text(member(function, "name")) ? member(function, "name").as_string() : "",
                 is_text(member(function, "arguments")) ? member(function, "arguments").as_string() : "{}"}});
        }
    }
    // A reply made of tool calls alone is valid; the error is for a reply with neither text nor
    // calls.
    if (answer.content.empty() && (!answer.tool_calls || answer.tool_calls->empty())) {
        return fail("LLM returned empty content");
    }
    const json::Value& usage = member(*parsed, "usage");
    answer.prompt_tokens = low_32_bits(member(usage, "prompt_tokens"));
    answer.completion_tokens = low_32_bits(member(usage, "completion_tokens"));
    answer.total_tokens = low_32_bits(member(usage, "total_tokens"));
    answer.model = is_text(member(*parsed, "model")) ? member(*parsed, "model").as_string() : "unknown";
    if (is_text(member(message, "reasoning_content"))) {
        // When the content was blank, the same reasoning text appears in both `content` (trimmed)
        // and here (as received).
        answer.reasoning_content = member(message, "reasoning_content").as_string();
    }
    answer.raw_json = body;
    return answer;
}

// The closing event of a run, marked by `done`. It carries no text, and callers add the token
// counts where they have them.
AgentLlmDeltaPayload final_event(const std::string& run_id, std::optional<std::string> model,
                                 std::optional<std::string> finish_reason) {
    AgentLlmDeltaPayload payload;
    payload.run_id = run_id;
    payload.done = true;
    payload.model = std::move(model);
    payload.finish_reason = std::move(finish_reason);
    return payload;
}

// A tool call under construction. Its pieces arrive over many chunks, and the type stays
// "function" unless a fragment names another.
struct StreamedToolCall {
    std::string id;
    std::string type = "function";
    std::string name;
    std::string arguments;
};

// The state of one chat-completions stream while it is read.
class ChatStreamRun {
public:
    ChatStreamRun(const PreparedChatRequest& prepared, AgentLlmCancelState& cancel, const DeltaSink& emit)
        : m_prepared(prepared), m_cancel(cancel), m_emit(emit) {}

    // Consumes the stream to its end and returns the one answer or error of the run. Meant for a
    // single call, since the collected state is not reset.
    Result<GlmChatResponse> read(HttpStream& stream);

private:
    enum class Next { more, finished };

    Result<Next> take_chunk(const std::string& bytes);
    Result<void> interpret(const json::Value& chunk);
    Result<GlmChatResponse> finish_normally();
    Result<GlmChatResponse> finish_cancelled();
    Result<GlmChatResponse> finish_over_limit(const Error& broken);
    // A broken limit is kept aside so that `read` ends through the over-limit finish.
    Result<void> limit(Result<void> checked) {
        if (!checked) {
            m_broken_limit = checked.error();
        }
        return checked;
    }

    // Held by reference, as are the cancel state and the sink, so all three must outlive the run.
    // `chat_with_glm_stream` ensures this by reading within the same expression that creates the
    // run.
    const PreparedChatRequest& m_prepared;
    AgentLlmCancelState& m_cancel;
    const DeltaSink& m_emit;
    std::optional<std::string> m_stream_model;
    std::optional<std::string> m_finish_reason;
    std::optional<std::uint32_t> m_prompt_tokens;
    std::optional<std::uint32_t> m_completion_tokens;
    std::optional<std::uint32_t> m_total_tokens;
    std::string m_content;
    std::string m_reasoning;
    // Keyed by the index the service sends, so the finished calls come out in index order even if
    // a fragment for index 1 arrives before one for index 0.
    std::map<std::uint64_t, StreamedToolCall> m_tool_calls;
    SseStreamUsage m_usage;
    Utf8Reassembler m_utf8;
    // Text received but not yet consumed as complete lines; it carries over from one chunk to the
    // next.
    std::string m_pending;
    // Broken limits are told apart from the other failures of a chunk.
    std::optional<Error> m_broken_limit;
};

Result<GlmChatResponse> ChatStreamRun::read(HttpStream& stream) {
    const std::string& run_id = m_prepared.run_id;
    for (;;) {
        // A new watcher is made for every chunk, so whatever it tracks starts afresh with each
        // wait. The Responses reader instead keeps one watcher for the whole stream.
        CancelWatcher watcher(m_cancel, run_id);
        StreamStep step = stream.next_chunk(std::ref(watcher));
        if (step.kind == StreamStep::Kind::stopped) {
            return fail("{}", watcher.fired_text());
        }
        // The end of the connection counts as completion here, even without a [DONE] line. It is
        // tested before the cancel flag, so a cancel that comes in together with the end does not
        // discard a complete answer.
        if (step.kind == StreamStep::Kind::end) {
            return finish_normally();
        }
        // Checked before the chunk is used, so data that arrived along with a cancel is dropped
        // and no further text is emitted.
        if (ZARN_TRY(m_cancel.take(run_id, "Failed to lock Glm cancel state"))) {
            return finish_cancelled();
        }
        if (step.kind == StreamStep::Kind::failed) {
            const std::string message = fmt::format("LLM stream read failed: {}", step.bytes);
            // A broken connection is an error only if no visible text has been collected; tool
            // call fragments alone do not count. Otherwise the partial text is returned as an
            // answer.
            if (text::trim_white_space(m_content).empty() && text::trim_white_space(m_reasoning).empty()) {
                m_cancel.forget(run_id);
                return fail("{}", message);
            }
            // A finish reason the service already sent is kept. Setting one here also means that
            // the reasoning fallback in `finish_normally` will not replace it: a break after
            // reasoning alone reports "stream_error_partial", not "reasoning_only_fallback".
            if (!m_finish_reason) {
                m_finish_reason = "stream_error_partial";
            }
            log::warn("{}; returning partial content (run_id={})", message, run_id);
            return finish_normally();
        }
        const Result<Next> next = take_chunk(step.bytes);
        // Must come before the general error check: a broken limit also makes `next` an error, and
        // returning that directly would skip the closing event and the `forget` call.
        if (m_broken_limit) {
            return finish_over_limit(*m_broken_limit);
        }
        if (!next) {
            return std::unexpected(next.error());
        }
        if (*next == Next::finished) {
            return finish_normally();
        }
    }
}

// The raw bytes are counted before any decoding. Decoding goes through the reassembler because a
// chunk may end in the middle of a multi-byte character.
Result<ChatStreamRun::Next> ChatStreamRun::take_chunk(const std::string& bytes) {
    ZARN_TRY(limit(m_usage.count_sse_response_bytes(bytes.size())));
    const std::string text = ZARN_TRY(m_utf8.reassemble_utf8_stream(bytes));
    ZARN_TRY(limit(m_usage.append_pending_line_checked(m_pending, text)));
    for (const SseLine& line : take_chat_stream_lines(m_pending)) {
        if (line.kind == SseLine::Kind::done) {
            // Whatever follows [DONE] is discarded, including the rest of the same chunk.
            m_pending.clear();
            return Next::finished;
        }
        // Counted before parsing, so payloads that are not JSON use up the event limit too. Such
        // payloads are otherwise skipped without ending the stream.
        ZARN_TRY(limit(m_usage.count_sse_event()));
        if (const auto chunk = json::parse(line.payload)) {
            ZARN_TRY(interpret(*chunk));
        }
    }
    return Next::more;
}

// Merges one parsed chunk into the run state and emits at most one delta event for it.
Result<void> ChatStreamRun::interpret(const json::Value& chunk) {
    if (auto model = nonempty_text(member(chunk, "model"))) {
        m_stream_model = std::move(model);
    }
    // Usage is read before the choices are checked because the chunk that reports it may have an
    // empty choices array. A chunk without a count leaves the earlier value in place.
    const json::Value& usage = member(chunk, "usage");
    for (auto [key, count] :
         {std::pair{"prompt_tokens", &m_prompt_tokens}, std::pair{"completion_tokens", &m_completion_tokens},
          std::pair{"total_tokens", &m_total_tokens}}) {
        if (auto value = low_32_bits(member(usage, key))) {
            *count = value;
        }
    }
    const json::Value& choices = member(chunk, "choices");
    if (choices.kind() != json::Kind::array || choices.as_array().empty()) {
        return {};
    }
    const json::Value& choice = choices.as_array().front();
    if (auto reason = nonempty_text(member(choice, "finish_reason"))) {
        m_finish_reason = std::move(reason);
    }
    const json::Value& delta = member(choice, "delta");
    if (const json::Value& calls = member(delta, "tool_calls"); calls.kind() == json::Kind::array) {
        for (const json::Value& fragment : calls.as_array()) {
            const json::Value& index = member(fragment, "index");
            // Without an index there is no telling which call the fragment continues, so it is
            // skipped.
            if (index.kind() != json::Kind::u64) {
                continue;
            }
            auto found = m_tool_calls.find(index.as_u64());
            if (found == m_tool_calls.end()) {
                // Only a new index counts against the limit on tool calls, and it is counted
                // before the entry is created; later fragments of the same call do not count
                // again.
                ZARN_TRY(limit(m_usage.count_sse_tool_call()));
                found = m_tool_calls.emplace(index.as_u64(), StreamedToolCall{}).first;
            }
            StreamedToolCall& call = found->second;
            // The id and type are replaced by the latest non-empty value, while the name and
            // arguments are built up piece by piece. Empty strings are ignored, so a follow-up
            // fragment with "id":"" keeps the id from the first one.
            if (is_text(member(fragment, "id")) && !member(fragment, "id").as_string().empty()) {
                call.id = member(fragment, "id").as_string();
            }
            if (is_text(member(fragment, "type")) && !member(fragment, "type").as_string().empty()) {
                call.type = member(fragment, "type").as_string();
            }
            const json::Value& function = member(fragment, "function");
            if (const json::Value& name = member(function, "name");
                is_text(name) && !name.as_string().empty()) {
                ZARN_TRY(limit(m_usage.append_tool_name_checked(call.name, name.as_string())));
            }
            if (const json::Value& arguments = member(function, "arguments");
                is_text(arguments) && !arguments.as_string().empty()) {
                ZARN_TRY(limit(m_usage.append_tool_arguments_checked(call.arguments, arguments.as_string())));
            }
        }
    }
    std::string content;
    if (const json::Value& given = member(delta, "content"); is_text(given)) {
        content = given.as_string();
    } else if (given.kind() == json::Kind::array) {
        // Unlike in `join_text_parts`, the pieces are joined without trimming or newlines: a delta
        // may break inside a word, and its spaces belong to the text.
        for (const json::Value& part : given.as_array()) {
            if (member(part, "type") == json::Value("text") && is_text(member(part, "text"))) {
                content += member(part, "text").as_string();
            }
        }
    }
    const json::Value& reasoning_value = member(delta, "reasoning_content");
    const std::string reasoning = is_text(reasoning_value) ? reasoning_value.as_string() : std::string();
    // Both budgets are checked before anything is emitted, so if either one is exceeded the sink
    // sees neither the content nor the reasoning of this chunk.
    if (!content.empty()) {
        ZARN_TRY(limit(m_usage.check_sse_byte_budget(m_content, content, "LLM content")));
    }
    if (!reasoning.empty()) {
        ZARN_TRY(limit(m_usage.check_sse_byte_budget(m_reasoning, reasoning, "LLM reasoning")));
    }
    // Chunks that bring only tool calls, usage or a finish reason emit nothing; what they carry
    // shows up in the closing event or the returned answer.
    if (!content.empty() || !reasoning.empty()) {
        AgentLlmDeltaPayload payload;
        payload.run_id = m_prepared.run_id;
        payload.delta = content;
        if (!reasoning.empty()) {
            payload.reasoning_delta = reasoning;
        }
        payload.model = m_stream_model;
        payload.finish_reason = m_finish_reason;
        m_emit(payload);
    }
    return {};
}

Result<GlmChatResponse> ChatStreamRun::finish_normally() {
    // An error from the reassembler ends the run here, before the closing event goes out.
    ZARN_TRY(m_utf8.finish());
    GlmChatResponse answer;
    // The model named by the service wins over the requested one.
    answer.model = m_stream_model.value_or(m_prepared.model);
    answer.content = std::string(text::trim_white_space(m_content));
    std::string content_source = "content";
    std::vector<records::LlmToolCall> calls;
    for (auto& [index, call] : m_tool_calls) {
        calls.push_back(records::LlmToolCall{call.id, call.type, {call.name, call.arguments}});
    }
    // Reasoning becomes the answer only when there are neither tool calls nor visible content.
    // Content " \n" with reasoning "42" gives the answer "42"; with a tool call present, the
    // content stays empty.
    if (calls.empty() && answer.content.empty()) {
        answer.content = std::string(text::trim_white_space(m_reasoning));
        if (answer.content.empty()) {
            m_cancel.forget(m_prepared.run_id);
            return fail("LLM stream returned empty content");
        }
        content_source = "reasoning";
        if (!m_finish_reason) {
            m_finish_reason = "reasoning_only_fallback";
        }
    }
    // The closing event does not repeat the fallback text. The sink has already received it as
    // reasoning deltas, and only the returned answer has it as content.
    AgentLlmDeltaPayload last = final_event(m_prepared.run_id, answer.model, m_finish_reason);
    last.prompt_tokens = m_prompt_tokens;
    last.completion_tokens = m_completion_tokens;
    last.total_tokens = m_total_tokens;
    m_emit(last);

    auto optional_count = [](const std::optional<std::uint32_t>& count) {
        return count ? json::Value(*count) : json::Value();
    };
    // A stream has no single body to keep, so `raw_json` holds this summary instead. Unknown
    // values are written as null, which keeps a missing count distinct from zero.
    json::Object summary;
    summary.set("stream", true);
    summary.set("model", answer.model);
    summary.set("finish_reason", m_finish_reason ? json::Value(*m_finish_reason) : json::Value());
    summary.set("prompt_tokens", optional_count(m_prompt_tokens));
    summary.set("completion_tokens", optional_count(m_completion_tokens));
    summary.set("total_tokens", optional_count(m_total_tokens));
    summary.set("event_count", m_usage.events());
    summary.set("content_source", content_source);
    summary.set("tool_calls", calls.empty() ? json::Value() : json::to_value(calls));
    m_cancel.forget(m_prepared.run_id);

    if (!m_reasoning.empty()) {
        answer.reasoning_content = m_reasoning;
    }
    answer.finish_reason = m_finish_reason;
    answer.prompt_tokens = m_prompt_tokens;
    answer.completion_tokens = m_completion_tokens;
    answer.total_tokens = m_total_tokens;
    answer.raw_json = json::write(json::Value(std::move(summary)), json::Layout::compact_sorted);
    if (!calls.empty()) {
        answer.tool_calls = std::move(calls);
    }
    return answer;
}

// The sink gets a closing event with the tokens counted so far, while the caller gets an error;
// the text collected up to then is not returned.
Result<GlmChatResponse> ChatStreamRun::finish_cancelled() {
    AgentLlmDeltaPayload last = final_event(m_prepared.run_id, m_prepared.model, "cancelled");
    last.prompt_tokens = m_prompt_tokens;
    last.completion_tokens = m_completion_tokens;
    last.total_tokens = m_total_tokens;
    m_emit(last);
    return fail("LLM stream cancelled by user");
}

// Ends the run as an error even if text has already been emitted, so tool calls cut off by the
// limit are never handed back. The closing event lets the sink stop waiting.
Result<GlmChatResponse> ChatStreamRun::finish_over_limit(const Error& broken) {
    m_cancel.forget(m_prepared.run_id);
    m_emit(final_event(m_prepared.run_id, m_prepared.model, "resource_limit"));
    return fail("模型响应超出本次接收上限（{}），未执行修改。请缩小单段方案或重试", broken.message);
}

// The Responses event stream of a streamed chat, read against one watcher for its whole length.
class ResponsesStreamRun {
public:
    ResponsesStreamRun(const std::string& run_id, const DeltaSink& emit) : m_run_id(run_id), m_emit(emit) {}

    // Succeeds only through a completion event. Every failure returns an error without a closing
    // event, so the caller must treat the returned error as the end of the run.
    Result<GlmChatResponse> read(HttpStream& stream, CancelWatcher& watcher);

private:
    // The answer once a completion event arrived.
    Result<std::optional<GlmChatResponse>> dispatch();

    const std::string& m_run_id;
    const DeltaSink& m_emit;
    SseStreamUsage m_usage;
    Utf8Reassembler m_utf8;
    // The unfinished last line of the previous chunk.
    std::string m_line;
    // The data of the event being collected, held until a blank line ends it.
    std::string m_data;
};

Result<GlmChatResponse> ResponsesStreamRun::read(HttpStream& stream, CancelWatcher& watcher) {
    for (;;) {
        StreamStep step = stream.next_chunk(std::ref(watcher));
        if (step.kind == StreamStep::Kind::stopped) {
            return fail("{}", watcher.fired_text());
        }
        if (step.kind == StreamStep::Kind::failed) {
            return fail("Responses 连接中断：{}", step.bytes);
        }
        // Unlike in the chat-completions reader, the end of the connection is a failure here:
        // without a completion event the output may be cut short, and its tool calls must not run.
        if (step.kind == StreamStep::Kind::end) {
            ZARN_TRY(m_utf8.finish());
            return fail("Responses 连接在确认完成前中断，工具未执行");
        }
        ZARN_TRY(m_usage.count_sse_response_bytes(step.bytes.size()));
        const std::string text = ZARN_TRY(m_utf8.reassemble_utf8_stream(step.bytes));
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            // Joins the tail kept from earlier chunks to the first line of this one. With the
            // chunks `data: {"a"` and `:1}` plus two newlines, the first goes entirely into
            // `m_line`; the second completes the line `data: {"a":1}`, and the blank line after it
            // dispatches the event.
            std::string line = m_line + text.substr(start, end - start);
            m_line.clear();
            start = end + 1;
            // Lines may end in CRLF. Without this, a line holding just "\r" would not be seen as
            // the blank line that ends an event.
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
                line.pop_back();
            }
            if (line.empty()) {
                if (auto answer = ZARN_TRY(dispatch())) {
                    return std::move(*answer);
                }
            } else if (line.size() >= 5 && line.starts_with("data:")) {
                std::string_view data = std::string_view(line).substr(5);
                // Only one space after the colon belongs to the framing; further spaces are part
                // of the data.
                if (data.starts_with(' ')) {
                    data.remove_prefix(1);
                }
                // Several data lines of one event are joined by newlines, as the event stream
                // format requires. Lines with other fields, such as "event:", are ignored because
                // the type is read from the JSON.
                m_data += m_data.empty() ? "" : "\n";
                m_data += data;
            }
        }
        m_line += text.substr(start);
    }
}

// Handles one complete event. nullopt means keep reading, a value ends the run with an answer, and
// an error ends it without one.
Result<std::optional<GlmChatResponse>> ResponsesStreamRun::dispatch() {
    // Blank lines with no data before them, for example after a comment line, are not events and
    // are not counted.
    if (m_data.empty()) {
        return std::nullopt;
    }
    ZARN_TRY(m_usage.count_sse_event());
    // A completion event would already have ended the run, so reaching this marker means that
    // completion was never confirmed.
    if (m_data == "[DONE]") {
        return fail("Responses 未确认完成，工具未执行");
    }
    const auto event = json::parse(m_data);
    if (!event) {
        return fail("Responses 事件格式无效");
    }
    // Cleared only after parsing; otherwise the data of the next event would be appended to this
    // one.
    m_data.clear();
    const json::Value& type = member(*event, "type");
    if (!is_text(type)) {
        return std::nullopt;
    }
    const std::string& name = type.as_string();
    // A refusal is passed on as ordinary text, so the reader sees it in the same place as an
    // answer.
    if (name == "response.output_text.delta" || name == "response.refusal.delta") {
        if (const json::Value& delta = member(*event, "delta"); is_text(delta)) {
            AgentLlmDeltaPayload payload;
            payload.run_id = m_run_id;
            payload.delta = delta.as_string();
            m_emit(payload);
        }
    } else if (name == "response.completed" || name == "response.incomplete") {
        // The answer is taken from the full response in this event, not from the deltas emitted
        // before. An incomplete response also counts as an answer, and if parsing fails the
        // closing event is not sent.
        GlmChatResponse answer = ZARN_TRY(parse_responses_result(member(*event, "response")));
        AgentLlmDeltaPayload last = final_event(m_run_id, answer.model, answer.finish_reason);
        last.prompt_tokens = answer.prompt_tokens;
        last.completion_tokens = answer.completion_tokens;
        last.total_tokens = answer.total_tokens;
        m_emit(last);
        return answer;
    } else if (name == "response.failed") {
        return fail("{}", responses_failure_text(member(*event, "response")));
    } else if (name == "error") {
        return fail("{}", responses_failure_text(*event));
    }
    return std::nullopt;
}

}  // namespace

// Reads a body to its end without a stop check. Anything other than data or the end is reported as
// a read failure, and invalid UTF-8 is repaired only once the whole body is there, so characters
// split between chunks survive.
Result<std::string> read_bounded_response_body(HttpStream& stream, std::string_view label,
                                               std::uint64_t cap) {
    std::string body;
    for (;;) {
        StreamStep step = stream.next_chunk(nullptr);
        if (step.kind == StreamStep::Kind::end) {
            return text::to_valid_utf8(body);
        }
        if (step.kind != StreamStep::Kind::data) {
            return fail("Failed to read {}: {}", label, step.bytes);
        }
        // The sum is checked before appending, so the buffer does not grow past the cap. A body of
        // exactly `cap` bytes is accepted; one byte more fails the whole read instead of returning
        // a shortened body.
        const std::uint64_t total = body.size() + step.bytes.size();
        if (total > cap) {
            return fail(
                "{} exceeded the hard limit ({} > {} bytes/items); Zarn stopped reading the endpoint "
                "before applying any truncated result",
                label, total, cap);
        }
        body += step.bytes;
    }
}

Result<GlmChatResponse> chat_with_glm(const records::GlmChatRequest& request,
                                      const ChatEnvironment& environment) {
    const PreparedChatRequest prepared =
        ZARN_TRY(build_chat_request(request, ChatMode::one_shot, environment));
    // A one-shot request passes no stop check, so nothing writes to this text; it merely fills the
    // parameter.
    std::string never;
    HttpStream stream = ZARN_TRY(send(prepared, nullptr, never));
    const long status = stream.status();
    const bool success = status >= 200 && status <= 299;
    const std::string body = ZARN_TRY(
        read_bounded_response_body(stream, "LLM response", success ? k_success_body_cap : k_error_body_cap));
    if (!success) {
        return fail("{}", refused_text(status, body));
    }
    if (prepared.protocol == WireProtocol::responses) {
        const auto parsed = json::parse(body);
        if (!parsed) {
            return fail("LLM JSON parse failed: {}", parsed.error().message);
        }
        return parse_responses_result(*parsed);
    }
    return read_chat_completion(body);
}

Result<GlmChatResponse> chat_with_glm_stream(const records::GlmChatRequest& request,
                                             const ChatEnvironment& environment,
                                             AgentLlmCancelState& cancel_state, const DeltaSink& emit) {
    const PreparedChatRequest prepared =
        ZARN_TRY(build_chat_request(request, ChatMode::streamed, environment));
    // Covers the wait for the response head; the readers make or receive their own watcher for the
    // body.
    CancelWatcher send_watcher(cancel_state, prepared.run_id);
    std::string stopped_text;
    auto stop = [&] {
        const bool fired = send_watcher();
        // Copied on every poll, because `send` sees only this string and not the watcher.
        stopped_text = send_watcher.fired_text();
        return fired;
    };
    HttpStream stream = ZARN_TRY(send(prepared, stop, stopped_text));
    const long status = stream.status();
    // An error reply is read as a plain bounded body, not as events, and no event reaches the
    // sink.
    if (status < 200 || status > 299) {
        const std::string body =
            ZARN_TRY(read_bounded_response_body(stream, "LLM error response", k_error_body_cap));
        return fail("{}", refused_text(status, body));
    }
    if (prepared.protocol == WireProtocol::responses) {
        // One watcher spans the whole Responses stream, whereas ChatStreamRun takes the cancel
        // state itself and makes a watcher per chunk.
        CancelWatcher watcher(cancel_state, prepared.run_id);
        return ResponsesStreamRun(prepared.run_id, emit).read(stream, watcher);
    }
    return ChatStreamRun(prepared, cancel_state, emit).read(stream);
}

}  // namespace zarn::app::ai
