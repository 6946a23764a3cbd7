/*
 * Turns a chat request from the page into what is sent to the model service: endpoint, key,
 * timeout and JSON body. `build_chat_request` settles the connection first, with the request's own
 * values ahead of the saved settings, then joins system prompt, history and user turn into one
 * body and adds limits, reasoning options and tools. That body passes through `outgoing_body`,
 * which masks secrets, and only then is it reshaped if the service speaks the responses protocol.
 * The first error ends the build, so a caller gets a complete request or none.
 */
#include "app/ai/chat_body.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/ai/responses_protocol.hpp"
#include "app/privacy/secret_positions.hpp"
#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "base/log/app_logger.hpp"
#include "base/regex/regex.hpp"
#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"
#include "base/uuid/uuid.hpp"
#include "engine/processes/foreground_builds.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::app::ai {

namespace {

constexpr std::string_view k_default_model = "glm-4-flash";
constexpr std::string_view k_default_system_prompt =
    "你是 Zarn Blockly "
    "Agent。请基于用户提供的上下文，给出可执行、可验证、分步骤的中文建议；必要时指出缺少的积木/库/"
    "板卡限制，并给至少2种可选修复方案（含影响）。";
constexpr std::size_t k_max_history = 1024;
constexpr std::size_t k_max_tool_result_bytes = 128000;
constexpr std::size_t k_max_history_bytes = 12582912;
constexpr std::size_t k_max_context_chars = 14000;
constexpr std::size_t k_max_images = 4;
// Bounds the sum of the images of one turn, measured as data URLs. Three images of 1000000 bytes
// each pass the limit for one image but fail here with 3000000.
constexpr std::size_t k_max_images_bytes = 2500000;
constexpr std::size_t k_max_image_bytes = 1050000;
constexpr std::string_view k_unsupported_image = "仅支持有大小限制的 PNG/JPEG/WebP 图片";

// A given timeout is clamped to 20 to 900 seconds, so 5000 becomes 20000. Without one, reasoning
// models get longer than others, and streamed answers longer than one-shot ones.
std::chrono::milliseconds request_timeout(const std::optional<std::uint64_t>& given, ChatMode mode,
                                          bool reasoner) {
    if (given) {
        return std::chrono::milliseconds(std::clamp<std::uint64_t>(*given, 20000, 900000));
    }
    if (mode == ChatMode::one_shot) {
        return std::chrono::milliseconds(reasoner ? 300000 : 120000);
    }
    return std::chrono::milliseconds(reasoner ? 420000 : 180000);
}

// A blank run id counts as none. A given one is validated and a bad one is an error, not replaced,
// because a cancel has to name the same id. A generated id starts with "agent-".
Result<std::string> stream_run_id(const std::optional<std::string>& run_id) {
    if (run_id && !text::trim_white_space(*run_id).empty()) {
        return engine::processes::validate_run_id(*run_id);
    }
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    return "agent-" + uuid::to_hyphenated_text(id);
}

// An absent description or parameter schema leaves its member out instead of sending null.
json::Value tool_definition(const records::LlmToolDef& tool) {
    json::Object function;
    function.set("name", tool.function.name);
    if (tool.function.description) {
        function.set("description", *tool.function.description);
    }
    if (tool.function.parameters) {
        function.set("parameters", *tool.function.parameters);
    }
    json::Object entry;
    entry.set("type", tool.type);
    entry.set("function", std::move(function));
    return entry;
}

bool is_base64_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '+' || c == '/' || c == '=';
    });
}

}  // namespace

// Splits at the first comma and compares the header as a whole, so other letter case or extra
// parameters are refused. The size limit counts the header too, and the data is checked for its
// alphabet without being decoded.
Result<void> check_image_data_url(std::string_view image) {
    const std::size_t comma = image.find(',');
    if (comma == std::string_view::npos) {
        return fail("图片格式无效");
    }
    const std::string_view header = image.substr(0, comma);
    const std::string_view data = image.substr(comma + 1);
    const bool known_type = header == "data:image/jpeg;base64" || header == "data:image/webp;base64" ||
                            header == "data:image/png;base64";
    if (!known_type || image.size() > k_max_image_bytes || data.empty() || !is_base64_text(data)) {
        return fail("{}", k_unsupported_image);
    }
    return {};
}

// Without images the content stays a plain string. With images it becomes an array with the text
// part first and the images in their given order. Number and total size are checked before any
// single image is looked at.
Result<json::Value> build_user_content_parts(const std::string& text,
                                             const std::vector<std::string>& images) {
    if (images.empty()) {
        return json::Value(text);
    }
    std::size_t total = 0;
    for (const std::string& image : images) {
        total += image.size();
    }
    if (images.size() > k_max_images || total > k_max_images_bytes) {
        return fail("图片数量或总大小超出限制");
    }
    json::Array parts;
    json::Object text_part;
    text_part.set("type", "text");
    text_part.set("text", text);
    parts.emplace_back(std::move(text_part));
    for (const std::string& image : images) {
        ZARN_TRY(check_image_data_url(image));
        json::Object url;
        url.set("url", image);
        json::Object part;
        part.set("type", "image_url");
        part.set("image_url", std::move(url));
        parts.emplace_back(std::move(part));
    }
    return json::Value(std::move(parts));
}

// Converts stored history to wire messages. Empty user and plain assistant turns are dropped, so
// the result can be shorter than the input, but the limit of 1024 counts the rows before that.
Result<json::Array> build_chat_history_messages(const std::vector<records::GlmHistoryMessage>& history,
                                                WireProtocol protocol) {
    if (history.size() > k_max_history) {
        return fail("AI history exceeds 1024 messages; compact the conversation or start a new chat");
    }
    json::Array messages;
    for (const records::GlmHistoryMessage& message : history) {
        // Roles are compared trimmed and in lower case, so " User " is taken as "user".
        const std::string role = text::to_ascii_lowercase(text::trim_white_space(message.role));
        const std::string content(text::trim_white_space(message.content));
        json::Object wire;
        if (role == "user") {
            if (content.empty()) {
                continue;
            }
            wire.set("role", "user");
            wire.set("content", ZARN_TRY(build_user_content_parts(content, message.images)));
        } else if (role == "tool") {
            wire.set("role", "tool");
            // An oversized tool result is replaced by a small error object rather than left out,
            // so the tool call it answers still has its reply. For the same reason an empty result
            // is kept.
            wire.set("content",
                     message.content.size() > k_max_tool_result_bytes
                         ? std::string(R"({"error":"Tool result too large; request a smaller page"})")
                         : content);
            if (message.tool_call_id) {
                wire.set("tool_call_id", *message.tool_call_id);
            }
            if (message.name) {
                wire.set("name", *message.name);
            }
        } else if (role == "assistant" && message.tool_calls) {
            wire.set("role", "assistant");
            wire.set("content", content.empty() ? json::Value() : json::Value(content));
            wire.set("tool_calls", *message.tool_calls);
            if (message.reasoning_content) {
                wire.set("reasoning_content", *message.reasoning_content);
            }
            // The chat protocol never gets this member; it is set only for the body that is
            // converted to the responses protocol later.
            if (protocol == WireProtocol::responses && !message.response_reasoning.empty()) {
                wire.set("responseReasoning", json::to_value(message.response_reasoning));
            }
        } else if (role == "assistant") {
            if (content.empty()) {
                continue;
            }
            wire.set("role", "assistant");
            wire.set("content", content);
        } else {
            // Any other role is dropped, "system" included, so the only system message is the one
            // `build_chat_request` puts first.
            continue;
        }
        messages.emplace_back(std::move(wire));
    }
    // Measured on the written JSON, so images, member names and escapes count as well as the text.
    if (json::write(json::Value(messages)).size() > k_max_history_bytes) {
        return fail("AI history exceeds the content budget; start a smaller request");
    }
    return messages;
}

// Adds the effort to `body` in the form the service understands. "auto" leaves the body untouched,
// but both settings are validated before that, so a bad protocol name fails even then. With "auto"
// as protocol, the host of the base URL decides.
Result<void> apply_reasoning_options(json::Object& body, const std::optional<std::string>& reasoning_protocol,
                                     const std::optional<std::string>& reasoning_effort,
                                     std::string_view base_url, const ServiceHosts& hosts) {
    const std::string effort = reasoning_effort.value_or("auto");
    if (effort != "auto" && effort != "none" && effort != "low" && effort != "medium" && effort != "high" &&
        effort != "max") {
        return fail("思考强度无效");
    }
    const std::string protocol = reasoning_protocol.value_or("auto");
    if (protocol != "auto" && protocol != "standard" && protocol != "deepseek") {
        return fail("思考参数协议无效");
    }
    if (effort == "auto") {
        return {};
    }
    bool deepseek = protocol == "deepseek";
    if (protocol == "auto") {
        const auto parts = platform::http::parse_url(base_url);
        deepseek = parts && parts->host == hosts.deepseek_api_host;
    }
    if (!deepseek) {
        body.set("reasoning_effort", effort);
        // With reasoning on, no temperature is sent. Null marks it for removal at the end of this
        // function; "none" keeps the value the caller set.
        if (effort != "none") {
            body.set("temperature", json::Value());  // replaced below
        }
    } else if (effort == "medium") {
        return fail("DeepSeek 此接口使用关闭/低/高/最高强度；请更换档位或选择模型默认");
    } else {
        // This form switches thinking on or off in an object of its own. "none" gives type
        // "disabled" with no effort and the temperature kept; "high" gives "enabled", the effort,
        // and no temperature.
        json::Object thinking;
        thinking.set("type", effort == "none" ? "disabled" : "enabled");
        body.set("thinking", std::move(thinking));
        if (effort != "none") {
            body.set("reasoning_effort", effort);
            body.set("temperature", json::Value());
        }
    }
    // An object cannot drop a member: rebuild it without a nulled temperature.
    const json::Value* temperature = body.find("temperature");
    if (temperature != nullptr && temperature->is_null()) {
        json::Object kept;
        for (const auto& member : body) {
            if (member.key != "temperature") {
                kept.set(member.key, member.value);
            }
        }
        body = std::move(kept);
    }
    return {};
}

namespace {

// A request whose texts could not be searched for secrets is not sent.
constexpr std::string_view k_unredactable_request = "AI 请求内容无法可靠脱敏，未发送";

// What leaves for the service passes the rule a diagnostic bundle passes: a secret the page's redactor
// did not know (a password in a pasted sketch, an environment's key) is masked where it stands, while the
// page's placeholders stay, so that its proposals still map back to the real values.
class OutgoingText {
public:
    OutgoingText(std::vector<std::string> keys, privacy::InterfaceLanguage reader)
        : m_keys(std::move(keys)), m_reader(reader) {}

    // The same with the secrets the request's texts hold read as one program known as well: a helper
    // the page sent in one message and its call in another.
    OutgoingText knowing(std::vector<std::string> found) const {
        found.insert(found.end(), m_keys.begin(), m_keys.end());
        return OutgoingText(std::move(found), m_reader);
    }

    // Collects the page's placeholders found in this text and passes them to the masking as
    // issued, so that they survive it. If masking fails, the caller gets a fixed refusal instead
    // of the original text.
    Result<std::string> operator()(std::string_view text) const {
        // Compiled once and shared by all calls. The pattern is a constant, so a failure to
        // compile cannot come from input.
        static const regex::Regex placeholder = [] {
            auto compiled = regex::Regex::compile(R"(__ZARN_PRIVATE_\d+__)");
            if (!compiled) {
                std::abort();
            }
            return std::move(*compiled);
        }();
        std::vector<std::string> issued;
        for (const regex::Match& match : ZARN_TRY(placeholder.find_all(text))) {
            issued.emplace_back(match.text());
        }
        auto masked = privacy::mask_text(text, m_keys, issued);
        if (!masked) {
            return fail("{}", k_unredactable_request);
        }
        return privacy::marks_for(std::move(*masked), m_reader);
    }

private:
    std::vector<std::string> m_keys;
    privacy::InterfaceLanguage m_reader;
};

// The body as it leaves: every text in it, whichever member holds it (a turn the page calls the
// service's, a tool call's arguments, a tool's description), masked, and the body kept the document it
// is. An image is no text: it was checked as an image and goes as it is.
Result<json::Object> outgoing_body(const json::Object& body, const OutgoingText& outgoing) {
    const std::string written = json::write(json::Value(body));
    const auto is_image = [](std::string_view text, std::string_view name) {
        // Both conditions are needed: text starting with "data:image/" in a member of another name
        // is masked like the rest.
        return name == "url" && text.starts_with("data:image/");
    };
    std::vector<std::string> texts;
    ZARN_TRY(privacy::mask_document(written, [&](std::string_view text, std::string_view name) -> Result<std::string> {
        if (!is_image(text, name)) {
            texts.emplace_back(text);
        }
        return std::string(text);
    }));
    // These views point into `texts`, which must not change while they are in use.
    const std::vector<std::string_view> program(texts.begin(), texts.end());
    const auto found = privacy::secrets_in_program(program);
    if (!found) {
        return fail("{}", k_unredactable_request);
    }
    const OutgoingText whole = outgoing.knowing(*found);
    // Starts again from `written`; the output of the first pass is not used.
    const std::string masked = ZARN_TRY(privacy::mask_document(
        written, [&](std::string_view text, std::string_view name) -> Result<std::string> {
            if (is_image(text, name)) {
                return std::string(text);
            }
            return whole(text);
        }));
    json::Value parsed = ZARN_TRY(json::parse(masked));
    return std::move(parsed.as_object());
}

}  // namespace

Result<PreparedChatRequest> build_chat_request(const records::GlmChatRequest& request, ChatMode mode,
                                               const ChatEnvironment& environment) {
    const std::string user(text::trim_white_space(request.user_message));
    if (user.empty()) {
        return fail("Empty user message");
    }
    PreparedChatRequest prepared;
    // The marker asks the model to go on from the history. It is never sent as a turn itself, and
    // neither are the context or images that came with it.
    prepared.continuation = user == k_continuation_marker;
    if (mode == ChatMode::streamed) {
        prepared.run_id = ZARN_TRY(stream_run_id(request.run_id));
    }
    const ServiceHosts hosts = service_hosts(environment.environment);
    const std::optional<AiProviderEntry> settings = load_ai_provider_settings(environment.data_root);
    std::string base_url(text::trim_white_space(request.base_url.value_or("")));
    // The saved address only fills in for a blank one, and the result also takes part in choosing
    // the key below.
    if (base_url.empty() && settings) {
        base_url = settings->base_url;
    }
    std::optional<std::string_view> request_key;
    if (request.api_key) {
        request_key = request.api_key->reveal();
    }
    const auto key = resolve_ai_api_key(
        request_key, settings ? std::optional<std::string_view>(settings->id) : std::nullopt, base_url,
        environment.environment);
    if (!key) {
        return fail(
            "API key is missing. Please provide key in UI or set provider-specific env (GLM_API_KEY / "
            "DEEPSEEK_API_KEY / MINIMAX_API_KEY).");
    }
    prepared.api_key = *key;
    if (!request.api_protocol || *request.api_protocol == "chat") {
        prepared.protocol = WireProtocol::chat;
    } else if (*request.api_protocol == "responses") {
        prepared.protocol = WireProtocol::responses;
    } else {
        return fail("不支持的 API 协议");
    }
    prepared.endpoint = ZARN_TRY(build_chat_endpoint_url(base_url, prepared.protocol, hosts));
    // The model comes from the request, else from the saved settings, else from the built-in
    // default.
    prepared.model = std::string(text::trim_white_space(request.model.value_or("")));
    if (prepared.model.empty()) {
        prepared.model = settings && !settings->default_model.empty() ? settings->default_model
                                                                      : std::string(k_default_model);
    }
    // Looks for the word anywhere in the name, in any letter case: "DeepSeek-Reasoner" gets the
    // longer timeout and the larger default token limit.
    const bool reasoner = text::to_unicode_lowercase(prepared.model).find("reasoner") != std::string::npos;
    prepared.timeout = request_timeout(request.timeout_ms, mode, reasoner);
    // An absent temperature becomes 0.2; one of 2.0 is lowered to 1.2.
    const double temperature = std::clamp(request.temperature.value_or(0.2), 0.0, 1.2);
    // The key in use may come from the page and not from the environment, so it is added by hand;
    // a copy of it in any message is then masked too.
    std::vector<std::string> keys = environment_ai_keys(environment.environment);
    keys.push_back(prepared.api_key);
    const OutgoingText outgoing(std::move(keys), environment.reader);
    std::string user_text = fmt::format("用户请求：\n{}", user);
    if (request.context_json) {
        const std::string_view context = text::trim_white_space(*request.context_json);
        if (!context.empty()) {
            // Only the context is cut to 14000 characters. The user's own words above it stay
            // whole.
            user_text += fmt::format("\n\n当前上下文(JSON)：\n{}",
                                     truncate_chars_with_marker(context, k_max_context_chars));
        }
    }
    const json::Array history = ZARN_TRY(build_chat_history_messages(
        request.history_messages.value_or(std::vector<records::GlmHistoryMessage>{}), prepared.protocol));
    // Counts the messages that are sent, after empty and unknown rows were dropped.
    prepared.history_count = history.size();
    const std::string shown_url = platform::http::redact_url(prepared.endpoint);
    if (mode == ChatMode::one_shot) {
        log::info("LLM non-stream request: {} history rows, model={}, url={}", prepared.history_count,
                  prepared.model, shown_url);
    } else {
        log::info("LLM stream request: {} history rows, model={}, url={}, run_id={}", prepared.history_count,
                  prepared.model, shown_url, prepared.run_id);
    }
    json::Array messages;
    json::Object system;
    system.set("role", "system");
    system.set("content", request.system_prompt.value_or(std::string(k_default_system_prompt)));
    messages.emplace_back(std::move(system));
    messages.insert(messages.end(), history.begin(), history.end());
    if (!prepared.continuation) {
        json::Object turn;
        turn.set("role", "user");
        turn.set("content", ZARN_TRY(build_user_content_parts(user_text, request.images)));
        messages.emplace_back(std::move(turn));
    }
    json::Object body;
    body.set("model", prepared.model);
    body.set("stream", mode == ChatMode::streamed);
    body.set("temperature", temperature);
    body.set("messages", std::move(messages));
    // A given limit is clamped to 64 to 32768. Without one, a streamed request gets a default,
    // while a one-shot request leaves the member out and the choice to the service.
    if (request.max_tokens) {
        body.set("max_tokens", std::clamp<std::uint32_t>(*request.max_tokens, 64, 32768));
    } else if (mode == ChatMode::streamed) {
        body.set("max_tokens", reasoner ? 8192u : 4096u);
    }
    // Only the chat form takes the options here. For the responses protocol the effort is handed
    // to `build_responses_request` below.
    if (prepared.protocol == WireProtocol::chat) {
        ZARN_TRY(apply_reasoning_options(body, request.reasoning_protocol, request.reasoning_effort, base_url,
                                         hosts));
    }
    if (request.tools && !request.tools->empty()) {
        json::Array tools;
        for (const records::LlmToolDef& tool : *request.tools) {
            tools.push_back(tool_definition(tool));
        }
        body.set("tools", std::move(tools));
    }
    if (request.tool_choice) {
        body.set("tool_choice", *request.tool_choice);
    }
    // Masking comes after the last member is set, so prompts, history and tools are all covered. A
    // member added to the body after this line would leave unmasked. The conversion below works on
    // the masked body for the same reason.
    body = ZARN_TRY(outgoing_body(body, outgoing));
    if (prepared.protocol == WireProtocol::responses) {
        prepared.body = ZARN_TRY(build_responses_request(body, request.reasoning_effort));
    } else {
        prepared.body = std::move(body);
    }
    return prepared;
}

// The key travels in the header. It is in clear text here, so the returned lines must not be
// logged.
std::vector<std::string> chat_request_headers(const PreparedChatRequest& prepared) {
    return {"Authorization: Bearer " + prepared.api_key, "Content-Type: application/json"};
}

}  // namespace zarn::app::ai
