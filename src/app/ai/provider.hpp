#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/command_context.hpp"
#include "base/error/error.hpp"

namespace zarn::app::ai {

// Addresses of the outside services: settings with the public services as defaults.
struct ServiceHosts {
    std::string glm_host = "open.bigmodel.cn";
    std::string deepseek_api_host = "api.deepseek.com";
};

// Where the settings and the environment say the hosts are: ZARN_AI_GLM_HOST and
// ZARN_AI_DEEPSEEK_HOST override the defaults.
ServiceHosts service_hosts(const dispatch::EnvironmentLookup& environment);

struct AiProviderEntry {
    std::string id;  // lower-case
    std::string base_url;
    std::string default_model;
};

// The active provider of "state/ai_settings.json" below the data root; none for any problem.
std::optional<AiProviderEntry> load_ai_provider_settings(const std::filesystem::path& data_root);

enum class WireProtocol { chat, responses };

// The address a chat request is posted to, or "API 地址无效".
Result<std::string> build_chat_endpoint_url(std::string_view base_url, WireProtocol protocol,
                                            const ServiceHosts& hosts);

// The request's key, else the first non-blank environment key for the provider.
std::optional<std::string> resolve_ai_api_key(const std::optional<std::string_view>& request_key,
                                              const std::optional<std::string_view>& provider_id,
                                              std::string_view base_url,
                                              const dispatch::EnvironmentLookup& environment);

// Every environment variable an AI key may be taken from.
inline constexpr std::array<std::string_view, 10> k_ai_key_environment_names = {
    "LLM_API_KEY",      "ZARN_LLM_API_KEY",      "OPENAI_API_KEY",  "ZARN_OPENAI_API_KEY",
    "GLM_API_KEY",      "ZARN_GLM_API_KEY",      "DEEPSEEK_API_KEY", "ZARN_DEEPSEEK_API_KEY",
    "MINIMAX_API_KEY",  "ZARN_MINIMAX_API_KEY"};

// The non-blank keys the environment holds under those names, trimmed.
std::vector<std::string> environment_ai_keys(const dispatch::EnvironmentLookup& environment);

// The first `limit` Unicode scalar values of the text.
std::string_view first_chars(std::string_view text, std::size_t limit);

// The text cut to `limit` Unicode scalar values followed by "\n...(truncated)..." when longer.
std::string truncate_chars_with_marker(std::string_view text, std::size_t limit);

}  // namespace zarn::app::ai
