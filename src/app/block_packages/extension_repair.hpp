#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/block_packages/extensions.hpp"
#include "app/dispatch/command_bodies.hpp"
#include "app/records/extension_repair.hpp"
#include "base/error/error.hpp"

// Repairing an extension's hooks: the clean-up without a model, and the plan a language-model
// service proposes, streamed and applied to the extension folder.
namespace zarn::app::block_packages {

// What the online repair asks with, as the caller gave it.
struct AiRepairRequest {
    std::optional<std::string> provider;
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;
    std::optional<std::string> model;
    std::optional<std::string> user_prompt;
};

std::string normalize_ai_repair_provider(const std::optional<std::string>& provider,
                                         const std::optional<std::string>& base_url);
std::optional<std::string> resolve_ai_provider_key(std::string_view provider,
                                                   const std::optional<std::string>& key,
                                                   const dispatch::EnvironmentLookup& environment);
std::string resolve_ai_repair_endpoint(std::string_view base_url,
                                       const dispatch::EnvironmentLookup& environment);
// The text from the first "{" through the last "}"; none when no "}" follows the first "{".
std::optional<std::string> extract_json_object(std::string_view answer);
Result<std::uint64_t> apply_generator_replacements(
    const std::filesystem::path& folder, const std::vector<records::AiGeneratorReplacement>& replacements);
Result<std::pair<std::uint64_t, std::uint64_t>> apply_ai_drop_lists(const std::filesystem::path& folder,
                                                                    const HookNames& names);

// Asks the service for a plan and applies it; every failure is the report's error. `emit` gets each
// piece of the streamed answer.
records::AiRepairReport repair_extension_with_ai(const dispatch::CommandContext& context,
                                                 const std::filesystem::path& folder,
                                                 std::string_view extension_id,
                                                 const AiRepairRequest& request);

dispatch::CommandOutcome repair_extension_import(const dispatch::BodyInput& input);

}  // namespace zarn::app::block_packages
