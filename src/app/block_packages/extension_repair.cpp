/*
 * Repairs an imported block extension with the help of an online model. repair_extension_import
 * checks the command's arguments, finds the extension's folder and turns the outcome into a result
 * with notes. repair_extension_with_ai picks provider, address, model and key, sends the
 * extension's sources, and reads the streamed answer under fixed limits. The JSON object found in
 * that answer becomes a plan, which apply_plan carries out on generator.js and block.json. The
 * folder is changed by the AI step only after the complete plan has been parsed, and problems in
 * that step end up in its report instead of failing the command.
 */
#include "app/block_packages/extension_repair.hpp"

#include <chrono>
#include <system_error>

#include "app/ai/chat_commands.hpp"
#include "app/ai/provider.hpp"
#include "app/ai/sse_limits.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/http/http_stream.hpp"

namespace zarn::app::block_packages {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using platform::http::HttpStream;
using platform::http::StreamStep;

namespace {

// The four fields named here are the ones apply_plan acts on, so the prompt, the plan record and
// apply_plan have to change together.
constexpr std::string_view k_system_prompt =
    "You repair Blockly extension import issues. Return STRICT JSON only. Fields: diagnosis (string), "
    "dropBlockExtensions (string[]), dropBlockMutators (string[]), generatorReplacements "
    "([{from:string,to:string}]). Rules: keep list small, avoid risky rewrites, only include names/patterns "
    "seen in input.";
// This host is not part of ServiceHosts, so the environment cannot redirect it; only a base URL in
// the request can.
constexpr std::string_view k_minimax_host = "api.minimax.chat";
// Tighter than the default limits because a repair plan is small. The tool limits are zero since
// read_answer never counts tool calls or appends tool text.
constexpr ai::SseStreamLimits k_repair_stream_limits{.response_bytes = 4194304,
                                                     .pending_line = 262144,
                                                     .event_count = 2048,
                                                     .generated_content = 1048576,
                                                     .tool_call_count = 0,
                                                     .tool_name = 0,
                                                     .tool_arguments_per_call = 0,
                                                     .total_tool_arguments = 0};

std::string trimmed(std::string_view text) {
    return std::string(text::trim_white_space(text));
}

// A missing value becomes an empty string, which matches no provider name or address word.
std::string lower_trimmed(const std::optional<std::string>& text) {
    return text ? text::to_ascii_lowercase(text::trim_white_space(*text)) : std::string();
}

std::optional<std::string> nonblank(const std::optional<std::string>& text) {
    return text && !trimmed(*text).empty() ? std::optional<std::string>(trimmed(*text)) : std::nullopt;
}

// Wraps the message of a broken stream limit, telling the user what to change and that nothing was
// applied.
std::string repair_gate_message(std::string_view reason) {
    return fmt::format(
        "AI repair response was stopped by Zarn's memory safety gate: {}. Reduce the model max output tokens "
        "or "
        "switch to a compliant endpoint, then retry; no truncated repair plan was applied",
        reason);
}

// Gives only the base; resolve_ai_repair_endpoint adds the chat path later. Any name other than
// "glm" and "minimax" falls through to DeepSeek, as it does in default_model.
std::string default_base_address(std::string_view provider, const ai::ServiceHosts& hosts) {
    if (provider == "glm") {
        return fmt::format("https://{}/api/paas/v4", hosts.glm_host);
    }
    if (provider == "minimax") {
        return fmt::format("https://{}/v1", k_minimax_host);
    }
    return fmt::format("https://{}/v1", hosts.deepseek_api_host);
}

std::string_view default_model(std::string_view provider) {
    return provider == "glm" ? "glm-4-flash" : provider == "minimax" ? "MiniMax-Text-01" : "deepseek-chat";
}

// The longest prefix of `bytes` that ends on a character boundary; the rest waits for more bytes.
std::size_t complete_prefix(std::string_view bytes) {
    // Looks back at most three bytes, as a cut character of up to four bytes can have no more than
    // three present. For "a\xE4\xB8" the last byte is a continuation byte, the one before it needs
    // three bytes but has two, so the prefix is 3 - 2 = 1. Three continuation bytes in a row
    // cannot be the cut end of a character, so everything is passed on.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto lead = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((lead & 0xC0) == 0x80) {
            continue;
        }
        const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return needed > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

std::string user_prompt(std::string_view extension_id, const fs::path& folder,
                        const AiRepairRequest& request) {
    // A file that is missing or unreadable gives an empty section instead of an error, so the
    // model can still work from the other files.
    const auto source = [&folder](std::string_view name, std::size_t limit) {
        const auto text = read_text_file_utf8(folder / name);
        return text ? ai::truncate_chars_with_marker(*text, limit) : std::string();
    };
    const std::string instructions = request.user_prompt && !trimmed(*request.user_prompt).empty()
                                         ? fmt::format("User instructions: {}\n\n", *request.user_prompt)
                                         : std::string();
    // The sections may add up to 32000 characters, more than the final 24000. The cut falls at the
    // end, so generator.js is shortened first while the instructions and the ID at the front are
    // kept longest.
    return ai::truncate_chars_with_marker(
        fmt::format("{}extensionId: {}\nPlease propose minimal safe repair actions for this extension.\n"
                    "--- block.json ---\n{}\n--- toolbox.json ---\n{}\n--- generator.js ---\n{}\n",
                    instructions, extension_id, source("block.json", 12000), source("toolbox.json", 8000),
                    source("generator.js", 12000)),
        24000);
}

// Streaming has to stay on, because read_answer understands only "data:" lines. The low
// temperature favors repeatable output over variety.
std::string request_body(const std::string& model, const std::string& prompt) {
    json::Object system;
    system.set("content", std::string(k_system_prompt));
    system.set("role", "system");
    json::Object user;
    user.set("content", prompt);
    user.set("role", "user");
    json::Object body;
    body.set("max_tokens", 1400);
    body.set("messages", json::Array{json::Value(std::move(system)), json::Value(std::move(user))});
    body.set("model", model);
    body.set("stream", true);
    body.set("temperature", 0.1);
    return json::write(json::Value(std::move(body)));
}

// The content piece of one data payload; none for anything else.
std::optional<std::string> delta_content(std::string_view payload) {
    // Expects {"choices":[{"delta":{"content":"x"}}]} and gives "x". Every level is checked before
    // it is opened, since the payload comes from outside. Broken JSON, other shapes and empty
    // strings all give no value, and the caller skips them without failing.
    const auto parsed = json::parse(payload);
    if (!parsed || parsed->kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Value* choices = parsed->as_object().find("choices");
    if (choices == nullptr || choices->kind() != json::Kind::array || choices->as_array().empty() ||
        choices->as_array().front().kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Value* delta = choices->as_array().front().as_object().find("delta");
    const json::Value* content = delta != nullptr && delta->kind() == json::Kind::object
                                     ? delta->as_object().find("content")
                                     : nullptr;
    if (content == nullptr || content->kind() != json::Kind::string || content->as_string().empty()) {
        return std::nullopt;
    }
    return content->as_string();
}

// The streamed answer text, or the report's error (a gate message when a limit stopped it).
Result<std::string> read_answer(HttpStream& stream, const dispatch::CommandContext& context,
                                std::string_view extension_id) {
    // Three buffers follow one another: `held` has the bytes of a cut character, `pending` the
    // text of an unfinished line, and `answer` the content so far.
    ai::SseStreamUsage usage(k_repair_stream_limits);
    std::string answer;
    std::string pending;
    std::string held;
    for (;;) {
        StreamStep step = stream.next_chunk(nullptr);
        if (step.kind == StreamStep::Kind::end) {
            return answer;
        }
        // For any step that is neither data nor the end, `bytes` is used as the error text.
        if (step.kind != StreamStep::Kind::data) {
            return fail("AI repair stream read failed: " + step.bytes);
        }
        // Counted before the bytes are stored, so the buffers cannot grow past the limit first.
        if (auto counted = usage.count_sse_response_bytes(step.bytes.size()); !counted) {
            return fail(repair_gate_message(counted.error().message));
        }
        held += step.bytes;
        // At most three bytes stay in `held`. The complete part is made valid UTF-8 instead of
        // being refused, so a bad byte from the endpoint does not stop the repair.
        const std::size_t complete = complete_prefix(held);
        const std::string decoded = text::to_valid_utf8(std::string_view(held).substr(0, complete));
        held.erase(0, complete);
        // Lines are taken out only after this step, so the limit covers the leftover text plus the
        // whole new chunk.
        if (auto appended = usage.append_pending_line_checked(pending, decoded); !appended) {
            return fail(repair_gate_message(appended.error().message));
        }
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = trimmed(std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
            if (line.size() < 5 || !line.starts_with("data:")) {
                continue;
            }
            const std::string payload = trimmed(std::string_view(line).substr(5));
            // The end marker is only skipped; reading goes on until the connection itself ends.
            if (payload == "[DONE]") {
                continue;
            }
            if (auto counted = usage.count_sse_event(); !counted) {
                return fail(repair_gate_message(counted.error().message));
            }
            const auto content = delta_content(payload);
            if (!content) {
                continue;
            }
            // Adds the piece to the answer before it is announced, so every emitted chunk is also
            // part of the final text.
            if (auto budget = usage.check_sse_byte_budget(answer, *content, "AI repair content"); !budget) {
                return fail(repair_gate_message(budget.error().message));
            }
            // Listeners get each piece as it arrives, before it is known whether the whole answer
            // holds a usable plan.
            json::Object chunk;
            chunk.set("ext_id", std::string(extension_id));
            chunk.set("chunk", *content);
            context.emit_event("ai-repair-chunk", json::Value(std::move(chunk)));
        }
    }
}

// The steps do not depend on each other: a failed edit of generator.js becomes a note and the drop
// lists are still tried. The counts of a failed step are left unset.
void apply_plan(const fs::path& folder, const records::AiRepairPlan& plan, records::AiRepairReport& report) {
    if (plan.diagnosis && !trimmed(*plan.diagnosis).empty()) {
        report.diagnosis = ai::truncate_chars_with_marker(trimmed(*plan.diagnosis), 1200);
    }
    if (auto replaced = apply_generator_replacements(folder, plan.generator_replacements); replaced) {
        report.generator_replacements_applied = *replaced;
    } else {
        report.notes.push_back(replaced.error().message);
    }
    // Blank names are left out, so a plan with only blank entries leaves both lists empty and
    // apply_ai_drop_lists returns without reading the file.
    HookNames names;
    for (const std::string& name : plan.drop_block_extensions) {
        if (!trimmed(name).empty()) {
            names.extensions.insert(trimmed(name));
        }
    }
    for (const std::string& name : plan.drop_block_mutators) {
        if (!trimmed(name).empty()) {
            names.mutators.insert(trimmed(name));
        }
    }
    if (auto dropped = apply_ai_drop_lists(folder, names); dropped) {
        report.drop_extensions_applied = dropped->first;
        report.drop_mutators_applied = dropped->second;
    } else {
        report.notes.push_back(dropped.error().message);
    }
    // Only real changes to files count. A plan that brings just a diagnosis is not reported as
    // applied.
    report.applied = report.generator_replacements_applied + report.drop_extensions_applied +
                         report.drop_mutators_applied >
                     0;
}

// An explicit JSON null counts the same as a missing argument.
std::optional<std::string> optional_argument(const dispatch::BodyInput& input, std::string_view key) {
    const json::Value* value = input.arguments.find(key);
    return value == nullptr || value->is_null() ? std::nullopt
                                                : std::optional<std::string>(value->as_string());
}

// The extension's folder: strictly inside the extensions folder, found by its sanitized id or its name.
std::optional<fs::path> find_extension_folder(const fs::path& extensions, std::string_view ext_id) {
    // Compares the normalized paths component by component, so a sibling such as "extensions2"
    // does not pass as being below "extensions". All components of the root must match and a
    // non-empty one must follow: ".." fails the first rule and "." the second. An absolute ID is
    // refused because joining it with "/" would replace the root altogether.
    const auto inside = [&extensions, ext_id](const fs::path& candidate) {
        const fs::path normal = candidate.lexically_normal();
        const fs::path root = extensions.lexically_normal();
        auto [root_end, at] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
        return root_end == root.end() && at != normal.end() && !at->empty() && fs::path(ext_id).is_relative();
    };
    const auto present = [&inside](const fs::path& candidate) {
        return inside(candidate) && disk::exists(candidate);
    };
    // The sanitized name is preferred. The name as given is tried only when the first is not
    // there, which finds folders whose names differ from their sanitized form.
    fs::path chosen = extensions / sanitize_extension_id(ext_id);
    if (!present(chosen) && present(extensions / trimmed(ext_id))) {
        chosen = extensions / trimmed(ext_id);
    }
    // Checked again because neither name may have been found, and because a plain file of that
    // name is not an extension.
    if (!present(chosen) || !disk::is_folder(chosen)) {
        return std::nullopt;
    }
    return chosen;
}

}  // namespace

std::string normalize_ai_repair_provider(const std::optional<std::string>& provider,
                                         const std::optional<std::string>& base_url) {
    const std::string name = lower_trimmed(provider);
    if (name == "glm" || name == "minimax" || name == "deepseek") {
        return name;
    }
    const std::string address = lower_trimmed(base_url);
    if (address.find("deepseek") != std::string::npos) {
        return "deepseek";
    }
    if (address.find("minimax") != std::string::npos) {
        return "minimax";
    }
    for (std::string_view word : {"bigmodel", "zhipu", "glm"}) {
        if (address.find(word) != std::string::npos) {
            return "glm";
        }
    }
    return "deepseek";
}

std::optional<std::string> resolve_ai_provider_key(std::string_view provider,
                                                   const std::optional<std::string>& key,
                                                   const dispatch::EnvironmentLookup& environment) {
    // A key typed into the request beats the environment; a blank one counts as not given.
    if (auto given = nonblank(key)) {
        return given;
    }
    // The provider's own variables are tried before the general ones added below, so a specific
    // key wins when both are set. Any provider other than the two named here gets the GLM names.
    std::vector<std::string_view> names =
        provider == "deepseek"  ? std::vector<std::string_view>{"DEEPSEEK_API_KEY", "ZARN_DEEPSEEK_API_KEY"}
        : provider == "minimax" ? std::vector<std::string_view>{"MINIMAX_API_KEY", "ZARN_MINIMAX_API_KEY"}
                                : std::vector<std::string_view>{"GLM_API_KEY", "ZARN_GLM_API_KEY"};
    names.insert(names.end(), {"LLM_API_KEY", "ZARN_LLM_API_KEY", "OPENAI_API_KEY", "ZARN_OPENAI_API_KEY"});
    for (std::string_view name : names) {
        const auto value = environment(name);
        // A value that is blank or not valid UTF-8 is passed over and the next name is tried.
        if (value && text::is_valid_utf8(*value) && !trimmed(*value).empty()) {
            return trimmed(*value);
        }
    }
    return std::nullopt;
}

std::string resolve_ai_repair_endpoint(std::string_view base_url,
                                       const dispatch::EnvironmentLookup& environment) {
    std::string address = trimmed(base_url);
    // Without this, adding the path would produce a double slash.
    while (address.ends_with('/')) {
        address.pop_back();
    }
    if (address.empty()) {
        return default_base_address("deepseek", ai::service_hosts(environment)) + "/chat/completions";
    }
    // The lower-case copy serves only the comparison. The address is returned in its own case,
    // since URL paths can be case-sensitive.
    const std::string lowered = text::to_ascii_lowercase(address);
    if (lowered.find("/chat/completions") != std::string::npos || lowered.ends_with("/completions") ||
        lowered.find("chatcompletion_v2") != std::string::npos) {
        return address;
    }
    return address + "/chat/completions";
}

// Takes everything from the first opening to the last closing brace, which strips code fences or
// prose around the object: 'Plan: {"a":{}} done' gives '{"a":{}}'. It does not check the JSON; the
// caller's parse does. A closing brace that comes before the first opening one gives no value.
std::optional<std::string> extract_json_object(std::string_view answer) {
    const std::size_t open = answer.find('{');
    const std::size_t close = answer.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close) {
        return std::nullopt;
    }
    return std::string(answer.substr(open, close - open + 1));
}

// Returns how many places were replaced, summed over all entries. An empty list or a missing file
// counts as zero, not as an error.
Result<std::uint64_t> apply_generator_replacements(
    const fs::path& folder, const std::vector<records::AiGeneratorReplacement>& replacements) {
    const fs::path generator = folder / "generator.js";
    std::error_code error;
    if (replacements.empty() || !disk::exists(generator)) {
        return 0;
    }
    auto bytes = platform::fs::read_file_following_links_bounded(generator, SIZE_MAX);
    // A script that is not valid UTF-8 is refused before any edit, so it is never written back.
    if (!bytes || !text::is_valid_utf8(*bytes)) {
        return fail("Failed to read generator.js: " +
                    (bytes ? std::string("stream did not contain valid UTF-8") : bytes.error().message));
    }
    std::string script = std::move(*bytes);
    std::uint64_t total = 0;
    // Only the first ten entries are considered, and an entry skipped by the length check below
    // still uses up one of them.
    for (std::size_t index = 0; index < replacements.size() && index < 10; ++index) {
        const std::string from = trimmed(replacements[index].from);
        const std::string& to = replacements[index].to;
        // Lengths are in bytes. The lower bound keeps out single characters, which would match
        // nearly everywhere, and empty patterns, with which the search below would never move
        // forward.
        if (from.size() < 2 || from.size() > 240 || to.size() > 4000) {
            continue;
        }
        std::string replaced;
        std::size_t at = 0;
        // Builds a new string while searching the old one, so inserted text is not searched again
        // by the same entry. Replacing "ab" with "abab" in "ab ab" gives "abab abab" and a count
        // of 2, and it ends. The next entry does work on this result, so the order of the entries
        // matters.
        for (std::size_t found = script.find(from); found != std::string::npos;
             found = script.find(from, at)) {
            replaced.append(script, at, found - at).append(to);
            at = found + from.size();
            ++total;
        }
        replaced.append(script, at);
        script = std::move(replaced);
    }
    // All entries are written in one atomic step, and a script in which nothing matched is not
    // touched.
    if (total > 0) {
        if (auto written = platform::fs::write_file_atomically(generator, script); !written) {
            return fail("Failed to write generator.js: " + written.error().message);
        }
    }
    return total;
}

// The pair holds the removed extensions first and the removed mutators second; apply_plan relies
// on that order.
Result<std::pair<std::uint64_t, std::uint64_t>> apply_ai_drop_lists(const fs::path& folder,
                                                                    const HookNames& names) {
    const fs::path block = folder / "block.json";
    std::error_code error;
    if ((names.extensions.empty() && names.mutators.empty()) || !disk::exists(block)) {
        return std::pair<std::uint64_t, std::uint64_t>{0, 0};
    }
    const auto text = read_text_file_utf8(block);
    if (!text) {
        return fail("Failed to read block.json: " + text.error().message);
    }
    auto document = json::parse(*text);
    if (!document) {
        return fail("Failed to parse block.json: " + document.error().message);
    }
    const auto counts = drop_block_hooks(*document, names);
    // The document was edited in memory. It is written back only if something was dropped, so an
    // unaffected file keeps its exact formatting.
    if (counts.first + counts.second > 0) {
        ZARN_TRY(write_block_document(block, *document));
    }
    return counts;
}

// Never fails as a call: each early return leaves the reason in report.error and the folder
// unchanged.
records::AiRepairReport repair_extension_with_ai(const dispatch::CommandContext& context,
                                                 const fs::path& folder, std::string_view extension_id,
                                                 const AiRepairRequest& request) {
    records::AiRepairReport report;
    const std::string provider = normalize_ai_repair_provider(request.provider, request.base_url);
    // Set before the key is looked up, so a missing key also counts as an attempt and shows up in
    // the caller's notes.
    report.attempted = true;
    report.provider = provider;
    // A base URL in the request replaces the provider's default even when the provider was named
    // explicitly.
    const std::string base =
        nonblank(request.base_url)
            .value_or(default_base_address(provider, ai::service_hosts(context.environment)));
    report.model = nonblank(request.model).value_or(std::string(default_model(provider)));
    const auto key = resolve_ai_provider_key(provider, request.api_key, context.environment);
    if (!key) {
        report.error =
            "No API key configured for online repair (supports GLM/DeepSeek/MiniMax env or UI key).";
        return report;
    }
    platform::http::HttpCall call;
    call.method = platform::http::HttpMethod::post;
    call.url = resolve_ai_repair_endpoint(base, context.environment);
    // The key travels only in this header, which the client never logs.
    call.headers = {"Authorization: Bearer " + *key, "Content-Type: application/json"};
    call.body = request_body(*report.model, user_prompt(extension_id, folder, request));
    call.total_time = std::chrono::seconds(120);
    auto stream = HttpStream::open(call);
    if (!stream) {
        report.error = "Failed to create AI HTTP client: " + stream.error().message;
        return report;
    }
    // Here Kind::end means the response head has arrived. Any other kind is a failure with its
    // text in `bytes`, and the status may be read only after this check.
    if (const StreamStep head = stream->wait_head(nullptr); head.kind != StreamStep::Kind::end) {
        report.error = "AI request failed: " + head.bytes;
        return report;
    }
    if (stream->status() < 200 || stream->status() > 299) {
        // The error body is read under its own limit of 262144 bytes, and only the first 400
        // characters reach the report.
        const auto body = ai::read_bounded_response_body(*stream, "AI repair error response", 262144);
        report.error =
            body ? fmt::format("AI endpoint HTTP {}: {}", stream->status(), ai::first_chars(*body, 400))
                 : repair_gate_message(body.error().message);
        return report;
    }
    const auto answer = read_answer(*stream, context, extension_id);
    if (!answer) {
        report.error = answer.error().message;
        return report;
    }
    const std::string text = trimmed(*answer);
    if (text.empty()) {
        report.error = "AI returned empty content";
        return report;
    }
    // When no plan can be read, the start of the answer is kept as the diagnosis so that the user
    // still sees what the model said.
    const auto object = extract_json_object(text);
    if (!object) {
        report.diagnosis = ai::truncate_chars_with_marker(text, 600);
        report.error = "AI output is not JSON; skipped AI apply";
        return report;
    }
    const auto plan = json::read_document<records::AiRepairPlan>(*object);
    if (!plan) {
        report.diagnosis = ai::truncate_chars_with_marker(text, 600);
        report.error = "AI plan JSON parse failed: " + plan.error().message;
        return report;
    }
    apply_plan(folder, *plan, report);
    return report;
}

dispatch::CommandOutcome repair_extension_import(const dispatch::BodyInput& input) {
    // The mode is trimmed and compared in lower case, so " Online " works, and a missing mode
    // means "hybrid".
    const std::string mode =
        text::to_ascii_lowercase(text::trim_white_space(optional_argument(input, "mode").value_or("hybrid")));
    if (mode != "offline" && mode != "online" && mode != "hybrid") {
        return std::unexpected(json::Value("Invalid mode. Use offline / online / hybrid."));
    }
    const auto data = input.context.paths.data_root();
    if (!data) {
        return std::unexpected(json::Value(data.error().message));
    }
    const std::string& ext_id = input.arguments.text("extId");
    // The error names both the given and the sanitized ID, since the folder is looked up under
    // either.
    const auto folder = find_extension_folder(*data / k_extensions_folder, ext_id);
    if (!folder) {
        return std::unexpected(json::Value(fmt::format("Extension folder not found for {} (normalized: {})",
                                                       ext_id, sanitize_extension_id(ext_id))));
    }
    records::ExtensionRepairResult result;
    const std::string name = folder->filename().string();
    // Uses the real folder name, which may differ from the requested ID. The sanitized ID stands
    // in when that name is not valid UTF-8 and so could not go into the JSON result.
    result.extension_id = text::is_valid_utf8(name) ? name : sanitize_extension_id(ext_id);
    result.extension_dir = text::to_valid_utf8(folder->string());
    result.mode = mode;
    if (mode != "offline") {
        result.hook_cleanup = repair_extension_offline(*folder);
        result.ai = repair_extension_with_ai(
            input.context, *folder, result.extension_id,
            {optional_argument(input, "provider"), optional_argument(input, "apiKey"),
             optional_argument(input, "baseUrl"), optional_argument(input, "model"),
             optional_argument(input, "userPrompt")});
    }
    if (const auto removed = result.hook_cleanup.removed_extensions + result.hook_cleanup.removed_mutators;
        removed > 0) {
        result.notes.push_back(fmt::format("Hook cleanup removed {} extensions and {} mutators",
                                           result.hook_cleanup.removed_extensions,
                                           result.hook_cleanup.removed_mutators));
    }
    // An attempt that had no error but changed nothing adds no note; its diagnosis is still in the
    // result.
    if (result.ai.attempted && result.ai.applied) {
        result.notes.push_back(
            fmt::format("AI applied generator replacements={}, dropped extensions={}, dropped mutators={}",
                        result.ai.generator_replacements_applied, result.ai.drop_extensions_applied,
                        result.ai.drop_mutators_applied));
    } else if (result.ai.attempted && result.ai.error) {
        result.notes.push_back("AI skipped: " + *result.ai.error);
    }
    return json::to_value(result);
}

}  // namespace zarn::app::block_packages
