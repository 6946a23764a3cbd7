#include "engine/build_services/fast_build_profile.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/content_identity.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/documents/prebuild_restore_manifest.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/prebuild_restore/guard_support/guard_files.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 12> QUICK_FAST_SKIP_KEYS{
    "recipe.objcopy.bin.pattern",
    "recipe.objcopy.partitions.bin.pattern",
    "recipe.hooks.objcopy.postobjcopy.1.pattern",
    "recipe.hooks.objcopy.postobjcopy.2.pattern",
    "recipe.hooks.objcopy.postobjcopy.3.pattern",
    "recipe.hooks.objcopy.postobjcopy.4.pattern",
    "recipe.objcopy.bin.pattern.windows",
    "recipe.objcopy.partitions.bin.pattern.windows",
    "recipe.hooks.objcopy.postobjcopy.1.pattern.windows",
    "recipe.hooks.objcopy.postobjcopy.2.pattern.windows",
    "recipe.hooks.objcopy.postobjcopy.3.pattern.windows",
    "recipe.hooks.objcopy.postobjcopy.4.pattern.windows",
};
constexpr std::span<const std::string_view> SHARED_FAST_SKIP_KEYS{QUICK_FAST_SKIP_KEYS.begin(), 6};

using Pair = std::pair<std::string_view, std::string_view>;

// A create-if-missing hook in place of the platform's own; `names` is the property its command needs,
// `target` the path it makes (`effect`), written with that property.
struct HookReplacement {
    std::string_view key;
    std::string_view value;
    std::string_view names;
    FastHookEffect effect;
    std::string_view target;
};

constexpr std::array<HookReplacement, 6> FAST_HOOK_REPLACEMENTS{{
    {"recipe.hooks.prebuild.7.pattern",
     R"(/usr/bin/env bash -c "[ -f '{file_opts.path}' ] || : > '{file_opts.path}'")", "file_opts.path",
     FastHookEffect::create_empty_file, "{file_opts.path}"},
    {"recipe.hooks.prebuild.7.pattern.windows",
     R"(cmd /c if not exist "{file_opts.path}" type nul > "{file_opts.path}")", "file_opts.path",
     FastHookEffect::create_empty_file, "{file_opts.path}"},
    {"recipe.hooks.prebuild.8.pattern", R"(/usr/bin/env bash -c "mkdir -p '{build.path}/core'")",
     "build.path", FastHookEffect::make_folder, "{build.path}/core"},
    {"recipe.hooks.prebuild.8.pattern.windows",
     R"(cmd /c if not exist "{build.path}\core" mkdir "{build.path}\core")", "build.path",
     FastHookEffect::make_folder, "{build.path}/core"},
    {"recipe.hooks.prebuild.9.pattern",
     R"(/usr/bin/env bash -c "[ -f '{build.opt.fqfn}' ] || : > '{build.opt.fqfn}'")", "build.opt.fqfn",
     FastHookEffect::create_empty_file, "{build.opt.fqfn}"},
    {"recipe.hooks.prebuild.9.pattern.windows",
     R"(cmd /c if not exist "{build.opt.fqfn}" type nul > "{build.opt.fqfn}")", "build.opt.fqfn",
     FastHookEffect::create_empty_file, "{build.opt.fqfn}"},
}};

constexpr std::array<Pair, 6> FAST_SPEED_FLAGS{{
    {"compiler.optimization_flags", "-O1"},
    {"compiler.c.extra_flags", "-pipe -g0 -O1 -fno-lto"},
    {"compiler.cpp.extra_flags", "-pipe -g0 -O1 -fno-lto"},
    {"compiler.S.extra_flags", "-pipe -fno-lto"},
    {"compiler.c.elf.extra_flags", "-O1 -g0 -fno-lto"},
    {"compiler.zarn.final_flags", "-O1 -g0 -fno-lto"},
}};

std::span<const std::string_view> skip_keys(CompileProfileKind kind) {
    switch (kind) {
        case CompileProfileKind::quick_fast:
            return QUICK_FAST_SKIP_KEYS;
        case CompileProfileKind::shared_fast:
            return SHARED_FAST_SKIP_KEYS;
        default:
            return {};
    }
}

bool uses_fast_tables(CompileProfileKind kind) {
    return kind == CompileProfileKind::quick_fast || kind == CompileProfileKind::shared_fast;
}

void add_time_variable(hash::Sha256& digest, std::string_view name) {
    digest.update_u64_le(name.size());
    digest.update(name);
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        digest.update(std::string_view("\0", 1));
        return;
    }
    const std::string text = text::to_valid_utf8(value);
    digest.update("\x01");
    digest.update_u64_le(text.size());
    digest.update(text);
}

constexpr std::uint32_t k_restore_hook_first_number = 9000;
constexpr std::uint32_t k_restore_hook_highest_base = 999'998;
constexpr std::size_t k_property_file_max_bytes = 16 * 1024 * 1024;

// The highest prebuild hook number the platform's property files define; 0 without any.
std::uint32_t highest_prebuild_hook_number(const fs::path& platform) {
    std::uint32_t highest = 0;
    for (const std::string_view name : {"platform.txt", "platform.local.txt", "boards.txt"}) {
        const auto text =
            platform::fs::read_file_following_links_bounded(platform / name, k_property_file_max_bytes);
        std::string_view lines = text ? std::string_view(*text) : std::string_view();
        while (!lines.empty()) {
            const std::size_t end = lines.find('\n');
            if (const auto number = prebuild_hook_number(lines.substr(0, end))) {
                highest = std::max(highest, *number);
            }
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        }
    }
    return highest;
}

// The property keys the platform's files define for the FQBN's board: platform.txt and platform.local.txt
// keys, and the board's own keys of boards.txt without the board prefix.
std::set<std::string, std::less<>> platform_defined_keys(const fs::path& platform,
                                                         const fqbn::BoardTarget& board) {
    const std::string board_prefix = board.board_id() + ".";
    std::set<std::string, std::less<>> keys;
    for (const std::string_view name : {"platform.txt", "platform.local.txt", "boards.txt"}) {
        const auto text =
            platform::fs::read_file_following_links_bounded(platform / name, k_property_file_max_bytes);
        for (auto& [key, value] :
             platform_config::parse_properties_lines(text ? std::string_view(*text) : std::string_view())) {
            if (name != "boards.txt") {
                keys.insert(std::move(key));
            } else if (key.starts_with(board_prefix)) {
                keys.insert(key.substr(board_prefix.size()));
            }
        }
    }
    return keys;
}

// The hook replacements whose property the platform defines ("build.opt.path" stands for
// "build.opt.fqfn", which the relink derives from it); the others keep the platform's own hook.
std::vector<HookReplacement> hook_replacements(const fs::path& root, const fqbn::BoardTarget& board) {
    const auto platform = resolve_installed_platform_dir(root, board);
    const auto keys =
        platform ? platform_defined_keys(*platform, board) : std::set<std::string, std::less<>>{};
    std::vector<HookReplacement> kept;
    for (const HookReplacement& replacement : FAST_HOOK_REPLACEMENTS) {
        const bool defined = replacement.names == "build.path" || keys.contains(replacement.names) ||
                             (replacement.names == "build.opt.fqfn" && keys.contains("build.opt.path"));
        if (defined) {
            kept.push_back(replacement);
        }
    }
    return kept;
}

// A word of a recipe line that the recipe splitter keeps whole; none for text it cannot carry (a quote,
// a placeholder brace, a line break or NUL).
std::optional<std::string> quoted_recipe_word(std::string_view word) {
    if (!text::is_valid_utf8(word) ||
        word.find_first_of(std::string_view("\"{}\0\r\n", 6)) != std::string_view::npos) {
        return std::nullopt;
    }
    return "\"" + std::string(word) + "\"";
}

// The last prebuild hook of a portable-fast build: this program's restore mode on the build's manifest.
std::optional<PropertyOverride> prebuild_restore_hook(const fs::path& platform) {
    if (prebuild_restore::prebuild_guard_disabled()) {
        return std::nullopt;
    }
    const auto helper = prebuild_restore::prebuild_helper_executable();
    if (!helper || !platform::fs::disk::is_file(*helper, platform::fs::disk::Links::own)) {
        return std::nullopt;
    }
    const std::uint32_t highest = highest_prebuild_hook_number(platform);
    if (highest > k_restore_hook_highest_base) {
        return std::nullopt;
    }
    const auto program = quoted_recipe_word(helper->native());
    if (!program) {
        return std::nullopt;
    }
    const std::uint32_t number = std::max(highest + 1, k_restore_hook_first_number);
    return PropertyOverride{
        fmt::format("recipe.hooks.prebuild.{}.pattern", number),
        fmt::format("{} {} \"{{build.path}}/{}\"", *program, prebuild_restore::k_prebuild_restore_flag,
                    documents::k_prebuild_restore_manifest_file_name)};
}

}  // namespace

std::optional<FastHookAction> fast_hook_action(std::string_view key, std::string_view command,
                                               const platform_config::PlatformPropertyMap& properties) {
    const auto hook = std::ranges::find(FAST_HOOK_REPLACEMENTS, key, &HookReplacement::key);
    if (hook == FAST_HOOK_REPLACEMENTS.end()) {
        return std::nullopt;
    }
    const auto value = properties.find(std::string(hook->names));
    // A value the shell would read other than as plain text inside its quotes is left to the shell.
    if (value == properties.end() || value->second.empty() ||
        value->second.find_first_of("'\"\\$`\r\n") != std::string::npos) {
        return std::nullopt;
    }
    const std::string placeholder = "{" + std::string(hook->names) + "}";
    if (text::replace_all(std::string(hook->value), placeholder, value->second) != command) {
        return std::nullopt;
    }
    return FastHookAction{hook->effect,
                          fs::path(text::replace_all(std::string(hook->target), placeholder, value->second))};
}

std::string_view profile_folder_name(CompileProfileKind kind) {
    switch (kind) {
        case CompileProfileKind::quick_fast:
            return "qfast2";
        case CompileProfileKind::shared_fast:
            return "sfast2";
        case CompileProfileKind::portable_fast:
            return "pfast3";
        case CompileProfileKind::release:
            return "rel";
    }
    return "rel";
}

std::string hash_build_signature(const BuildSignatureInput& input) {
    hash::Sha256 digest;
    digest.update("zarn_build_signature_v1");
    for (const std::string_view field : {input.subject, input.cli_version, input.toolchain_identity}) {
        digest.update(field);
        digest.update("\n");
    }
    for (const std::string& entry : input.entries) {
        digest.update(entry);
        digest.update("\n");
    }
    return digest.finish_hex();
}

void add_fast_build_contract_markers(std::vector<std::string>& entries) {
    for (const std::string_view marker : {FAST_BUILD_CONTRACT, FAST_CCACHE_NAMESPACE}) {
        if (std::ranges::find(entries, marker) == entries.end()) {
            entries.emplace_back(marker);
        }
    }
    std::ranges::sort(entries);
}

std::string compute_fast_build_signature(const fqbn::BoardTarget& board, std::string_view cli_version,
                                         std::string_view toolchain_identity,
                                         const std::vector<std::string>& libraries) {
    std::vector<std::string> entries = libraries;
    add_fast_build_contract_markers(entries);
    return hash_build_signature({board.text(), cli_version, toolchain_identity, entries});
}

std::string core_cache_signature(const fs::path& root, const fqbn::BoardTarget& board,
                                 CompileProfileKind kind, std::string_view toolchain_identity) {
    const std::string subject =
        board.text() + "|core-cache-v7-archive-bound|" + std::string(profile_folder_name(kind));
    std::vector<std::string> policy;
    for (const std::string_view key : skip_keys(kind)) {
        policy.push_back("skip:" + std::string(key));
    }
    if (uses_fast_tables(kind)) {
        for (const HookReplacement& hook : hook_replacements(root, board)) {
            policy.push_back("set:" + std::string(hook.key) + "=" + std::string(hook.value));
        }
        for (const auto& [key, value] : FAST_SPEED_FLAGS) {
            policy.push_back("speed:" + std::string(key) + "=" + std::string(value));
        }
    }
    policy.push_back("engine:" + std::string(FAST_BUILD_CONTRACT));
    policy.push_back("ccache:" + std::string(FAST_CCACHE_NAMESPACE));
    policy.push_back("compiler-time-environment:" + compiler_time_environment());
    std::ranges::sort(policy);
    const std::string cli_version = resolve_arduino_cli_version(root);
    return hash_build_signature({subject, cli_version, toolchain_identity, policy});
}

std::string compiler_time_environment() {
    hash::Sha256 digest;
    digest.update(std::string_view("zarn-compiler-time-environment-v1\0", 34));
    add_time_variable(digest, "SOURCE_DATE_EPOCH");
    add_time_variable(digest, "TZ");
    return digest.finish_hex();
}

std::vector<PropertyOverride> prepare_fast_build_profile(const fs::path& root, const fqbn::BoardTarget& board,
                                                         CompileProfileKind kind, CcacheAvailability ccache) {
    std::vector<PropertyOverride> overrides;
    if (kind == CompileProfileKind::release) {
        return overrides;
    }
    const auto platform = resolve_installed_platform_dir(root, board);
    if (platform) {
        const auto overlay = build_ccache_property_overlay(root, *platform / "platform.txt",
                                                           resolve_ccache_availability(root, ccache));
        std::string_view lines = overlay ? std::string_view(*overlay) : std::string_view();
        while (!lines.empty()) {
            const std::size_t end = lines.find('\n');
            const std::string_view line = lines.substr(0, end);
            if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
                overrides.push_back(
                    {std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
            }
            lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        }
    }
    for (const std::string_view key : skip_keys(kind)) {
        overrides.push_back({std::string(key), ""});
    }
    if (uses_fast_tables(kind)) {
        for (const HookReplacement& hook : hook_replacements(root, board)) {
            overrides.push_back({std::string(hook.key), std::string(hook.value)});
        }
        for (const auto& [key, value] : FAST_SPEED_FLAGS) {
            overrides.push_back({std::string(key), std::string(value)});
        }
    }
    if (kind == CompileProfileKind::portable_fast && platform) {
        if (auto hook = prebuild_restore_hook(*platform)) {
            overrides.push_back(std::move(*hook));
        }
    }
    return overrides;
}

std::optional<std::uint32_t> prebuild_hook_number(std::string_view line) {
    constexpr std::string_view marker = "recipe.hooks.prebuild.";
    const std::string_view key = text::trim_white_space(line.substr(0, line.find('=')));
    const std::size_t position = key.find(marker);
    if (position == std::string_view::npos || (position > 0 && key[position - 1] != '.')) {
        return std::nullopt;
    }
    std::string_view rest = key.substr(position + marker.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || !rest.substr(digits).starts_with(".pattern")) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char digit : rest.substr(0, digits)) {
        if (__builtin_mul_overflow(number, 10u, &number) ||
            __builtin_add_overflow(number, static_cast<std::uint32_t>(digit - '0'), &number)) {
            return std::nullopt;
        }
    }
    return number;
}

std::optional<fs::path> resolve_installed_platform_dir(const fs::path& root, const fqbn::BoardTarget& board) {
    const fs::path platforms = root / "packages" / board.package() / "hardware" / board.architecture();
    const auto version = latest_subdirectory_cached(platforms);
    if (!version) {
        return std::nullopt;
    }
    const fs::path candidate = platforms / *version;
    std::error_code error;
    const fs::path canonical_root = fs::canonical(root, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path canonical = fs::canonical(candidate, error);
    if (error || !path_within_root(canonical.string(), canonical_root.string()) ||
        !platform::fs::disk::is_folder(canonical)) {
        return std::nullopt;
    }
    return candidate;
}

void push_build_property_args(std::vector<std::string>& arguments, const fs::path& root,
                              const fqbn::BoardTarget& board, CompileProfileKind kind,
                              CcacheAvailability ccache) {
    for (const auto& [key, value] : prepare_fast_build_profile(root, board, kind, ccache)) {
        arguments.push_back("--build-property");
        arguments.push_back(key + "=" + value);
    }
}

}  // namespace zarn::engine::build_services
