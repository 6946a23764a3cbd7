#include "engine/fast_relink/prebuild_hooks.hpp"

#include <fcntl.h>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text/decimal.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::fast_relink {

namespace {

constexpr std::string_view k_prefix = "recipe.hooks.prebuild.";
constexpr std::string_view k_suffix = ".pattern";

std::optional<std::uint32_t> parse_index(std::string_view text) {
    const std::optional<std::uint64_t> value = text::parse_unsigned_decimal(text);
    if (!value || *value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

// The base key a property key stands for; none for keys that are no hook.
std::optional<std::string> hook_base_key(std::string_view key) {
    if (key.size() < k_prefix.size() || !key.starts_with(k_prefix)) {
        return std::nullopt;
    }
    const std::string host_suffix = fmt::format("{}{}", k_suffix, platform_config::k_host_property_suffix);
    if (key.ends_with(host_suffix)) {
        return fmt::format("{}{}", key.substr(0, key.size() - host_suffix.size()), k_suffix);
    }
    if (key.ends_with(k_suffix)) {
        return std::string(key);
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<PrebuildHookCommand>> collect_prebuild_hook_commands(
    const platform_config::PlatformPropertyMap& properties) {
    std::set<std::pair<std::uint32_t, std::string>> hooks;
    for (const auto& entry : properties) {
        const std::optional<std::string> base = hook_base_key(entry.first);
        if (!base) {
            continue;
        }
        if (base->size() < k_prefix.size() + k_suffix.size()) {
            return fail("prebuild hook key is malformed");
        }
        const std::string_view index_text =
            std::string_view(*base).substr(k_prefix.size(), base->size() - k_prefix.size() - k_suffix.size());
        const std::optional<std::uint32_t> index = parse_index(index_text);
        if (!index) {
            return fail_with_cause(fmt::format("prebuild hook index is invalid: {}", *base),
                                   Error{fmt::format("invalid unsigned 32-bit number: \"{}\"", index_text)});
        }
        hooks.emplace(*index, *base);
    }
    std::vector<PrebuildHookCommand> commands;
    for (const auto& [index, key] : hooks) {
        std::optional<std::string> pattern = lookup_platform_property(properties, key);
        if (!pattern) {
            continue;
        }
        if (pattern->find_first_of("{}") != std::string::npos) {
            return fail("prebuild hook contains unresolved placeholders: {}", key);
        }
        commands.push_back({key, std::move(*pattern)});
    }
    return commands;
}

Result<void> apply_fast_hook_action(const build_services::FastHookAction& action,
                                    const std::filesystem::path& working_folder) {
    const std::filesystem::path path = action.path.is_absolute() ? action.path : working_folder / action.path;
    if (action.effect == build_services::FastHookEffect::make_folder) {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error) {
            return fail("cannot create folder {}: {}", path.string(), error.message());
        }
        return {};
    }
    if (platform::fs::disk::is_file(path)) {
        return {};
    }
    // As the shell's "> file": created or truncated, links followed; never waits on a pipe without a reader.
    const platform::fs::Fd file{
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666)};
    if (!file.valid()) {
        return fail("cannot create file {}: {}", path.string(), platform::fs::SystemError{errno}.text());
    }
    return {};
}

}  // namespace zarn::engine::fast_relink
