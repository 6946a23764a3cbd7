/*
 * Works out where an AI request goes and which key it carries, from the saved settings, a base
 * address and environment variables. The environment comes in as a lookup function and nothing is
 * kept between calls. Settings or keys that are missing or unusable give no value, while an
 * address that cannot be parsed gives an error. Two helpers at the end shorten text by whole
 * characters.
 */
#include "app/ai/provider.hpp"

#include <array>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::app::ai {

namespace {

constexpr std::size_t k_settings_max_bytes = 1024 * 1024;
constexpr std::string_view k_invalid_address = "API 地址无效";

std::string_view trim_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    return text;
}

// Shortens the caller's view in place and reports whether it did, so that a second suffix can be
// tried only when the first was not there.
bool remove_suffix(std::string_view& text, std::string_view suffix) {
    if (!text.ends_with(suffix)) {
        return false;
    }
    text.remove_suffix(suffix.size());
    return true;
}

// The provider a base address names when no provider id was given.
std::optional<std::string> provider_from_address(std::string_view base_url) {
    // The names are searched for anywhere in the address, path included, and the first match in
    // this order wins.
    const std::string lowered = text::to_ascii_lowercase(text::trim_white_space(base_url));
    if (lowered.find("deepseek") != std::string::npos) {
        return "deepseek";
    }
    if (lowered.find("minimax") != std::string::npos) {
        return "minimax";
    }
    // Three spellings lead to the one id "glm".
    for (const char* name : {"bigmodel", "zhipu", "glm"}) {
        if (lowered.find(name) != std::string::npos) {
            return "glm";
        }
    }
    return std::nullopt;
}

// A value that is blank or not valid UTF-8 counts as unset, so the caller moves on to its next
// name.
std::optional<std::string> environment_key(const dispatch::EnvironmentLookup& environment, std::string_view name) {
    const auto value = environment(name);
    if (value && text::is_valid_utf8(*value) && !text::trim_white_space(*value).empty()) {
        return std::string(text::trim_white_space(*value));
    }
    return std::nullopt;
}

}  // namespace

ServiceHosts service_hosts(const dispatch::EnvironmentLookup& environment) {
    ServiceHosts hosts;
    // An empty variable is treated like an unset one and leaves the default host in place.
    if (auto glm = environment("ZARN_AI_GLM_HOST"); glm && !glm->empty()) {
        hosts.glm_host = *glm;
    }
    if (auto deepseek = environment("ZARN_AI_DEEPSEEK_HOST"); deepseek && !deepseek->empty()) {
        hosts.deepseek_api_host = *deepseek;
    }
    return hosts;
}

// Gives no value if the file cannot be read, exceeds the limit, is not a JSON object, or has no
// entry for the active provider.
std::optional<AiProviderEntry> load_ai_provider_settings(const std::filesystem::path& data_root) {
    const auto text = platform::fs::read_file_following_links_bounded(
        data_root / "state" / "ai_settings.json", k_settings_max_bytes);
    if (!text) {
        return std::nullopt;
    }
    const auto document = json::parse(*text);
    if (!document || document->kind() != json::Kind::object) {
        return std::nullopt;
    }
    const json::Object& settings = document->as_object();
    const json::Value* active_value = settings.find("active_provider");
    // Falls back to "glm" if the field is missing or not a string. Ids are trimmed and lowercased
    // on both sides, so " GLM " in the file still matches "glm".
    const std::string active = text::to_ascii_lowercase(text::trim_white_space(
        active_value != nullptr && active_value->kind() == json::Kind::string ? active_value->as_string()
                                                                              : "glm"));
    const json::Value* providers = settings.find("providers");
    if (providers == nullptr || providers->kind() != json::Kind::array) {
        return std::nullopt;
    }
    for (const json::Value& entry : providers->as_array()) {
        if (entry.kind() != json::Kind::object) {
            continue;
        }
        const json::Object& provider = entry.as_object();
        if (text::to_ascii_lowercase(text::trim_white_space(json::string_or(provider, "id", ""))) == active) {
            // The first matching entry wins. An absent address or model comes back as an empty
            // string, so the caller must expect blanks.
            return AiProviderEntry{
                active, std::string(text::trim_white_space(json::string_or(provider, "base_url", ""))),
                std::string(text::trim_white_space(json::string_or(provider, "default_model", "")))};
        }
    }
    return std::nullopt;
}

// Accepts either a base address or one that already names an endpoint, and returns the endpoint
// for the wanted protocol. A chat request mostly needs just a suffix; the other cases replace the
// end of the path.
Result<std::string> build_chat_endpoint_url(std::string_view base_url, WireProtocol protocol,
                                            const ServiceHosts& hosts) {
    const std::string_view trimmed = text::trim_white_space(base_url);
    const std::string_view base = trim_trailing_slashes(trimmed);
    std::string chat_address;
    if (base.empty()) {
        chat_address = fmt::format("https://{}/api/paas/v4/chat/completions", hosts.glm_host);
    } else {
        const std::string lowered = text::to_ascii_lowercase(base);
        const bool complete = lowered.find("/chat/completions") != std::string::npos ||
                              lowered.ends_with("/completions") ||
                              lowered.find("chatcompletion_v2") != std::string::npos;
        chat_address = complete ? std::string(base) : fmt::format("{}/chat/completions", base);
    }
    if (protocol == WireProtocol::chat && !trim_trailing_slashes(base_url).ends_with("/responses")) {
        return chat_address;
    }
    // Starts from the address as given, without the suffix added above. Only an empty one uses the
    // default chat address, whose ending is then exchanged below.
    const std::string to_parse = trimmed.empty() ? chat_address : std::string(trimmed);
    const auto parts = platform::http::parse_url(to_parse);
    if (!parts) {
        return fail("{}", k_invalid_address);
    }
    std::string_view path = trim_trailing_slashes(parts->path);
    // At most one known ending is taken off before the wanted one is added. For the responses
    // protocol "/v1/chat/completions" becomes "/v1/responses", and a plain "/v1" gives the same.
    if (!remove_suffix(path, "/chat/completions")) {
        remove_suffix(path, "/responses");
    }
    const auto url = platform::http::replace_url_path(
        to_parse,
        fmt::format("{}/{}", path, protocol == WireProtocol::responses ? "responses" : "chat/completions"));
    if (!url) {
        return fail("{}", k_invalid_address);
    }
    return *url;
}

std::optional<std::string> resolve_ai_api_key(const std::optional<std::string_view>& request_key,
                                              const std::optional<std::string_view>& provider_id,
                                              std::string_view base_url,
                                              const dispatch::EnvironmentLookup& environment) {
    // A blank key in the request is treated as none, and the search goes on in the environment.
    if (request_key) {
        const std::string_view key = text::trim_white_space(*request_key);
        if (!key.empty()) {
            return std::string(key);
        }
    }
    std::optional<std::string> provider;
    // An explicit id takes precedence over the address. If it is not one of the ids below, the
    // address is not consulted and only the general names are tried.
    if (provider_id && !text::trim_white_space(*provider_id).empty()) {
        provider = text::to_ascii_lowercase(text::trim_white_space(*provider_id));
    } else {
        provider = provider_from_address(base_url);
    }
    std::vector<std::string_view> names;
    if (provider == "glm") {
        names = {"GLM_API_KEY", "ZARN_GLM_API_KEY"};
    } else if (provider == "deepseek") {
        names = {"DEEPSEEK_API_KEY", "ZARN_DEEPSEEK_API_KEY"};
    } else if (provider == "minimax") {
        names = {"MINIMAX_API_KEY", "ZARN_MINIMAX_API_KEY"};
    }
    // The general names come last, so a key set for the provider itself is preferred.
    names.insert(names.end(), k_ai_key_environment_names.begin(), k_ai_key_environment_names.end());
    for (std::string_view name : names) {
        if (auto key = environment_key(environment, name)) {
            return key;
        }
    }
    return std::nullopt;
}

// Collects each usable key in the order of the names. Two variables with the same value yield two
// entries.
std::vector<std::string> environment_ai_keys(const dispatch::EnvironmentLookup& environment) {
    std::vector<std::string> keys;
    for (std::string_view name : k_ai_key_environment_names) {
        if (auto key = environment_key(environment, name)) {
            keys.push_back(std::move(*key));
        }
    }
    return keys;
}

// Steps by decoded characters, so the cut does not split a multi-byte one. A limit beyond the
// length returns the whole text, and a limit of 0 an empty view.
std::string_view first_chars(std::string_view text, std::size_t limit) {
    std::size_t offset = 0;
    for (std::size_t count = 0; count < limit && offset < text.size(); ++count) {
        offset += text::decode_utf8(text, offset).length;
    }
    return text.substr(0, offset);
}

std::string truncate_chars_with_marker(std::string_view text, std::size_t limit) {
    const std::string_view kept = first_chars(text, limit);
    // Equal sizes mean that nothing was cut. With limit 4 "abcd" stays as it is; with limit 3 it
    // becomes "abc" plus the marker, which is not counted in the limit.
    if (kept.size() == text.size()) {
        return std::string(text);
    }
    return fmt::format("{}\n...(truncated)...", kept);
}

}  // namespace zarn::app::ai
