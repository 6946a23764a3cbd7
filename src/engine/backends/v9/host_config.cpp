/*
 * Decides whether a build of a given board goes on to the V9 engine, is declined with a log line,
 * or fails. check_v9_host_config runs its checks in a fixed order and stops at the first one that
 * applies; the board check among them goes through is_v9_fqbn_allowed. No state is kept between
 * calls: the result follows from the arguments, the application version and a lookup of the tool
 * paths on disk.
 */
#include "engine/backends/v9/host_config.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "base/version/version.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::backends::v9 {

namespace {

constexpr std::size_t k_max_namespace_length = 64;
// Carries no closing full stop, because the log line it is put into adds one.
constexpr std::string_view k_default_disabled_reason =
    "启动时 V9 未启用；若刚安装 Core，请完全退出 Zarn 后重新打开，无需卸载";

bool is_name_text(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-';
    });
}

// Each option needs a non-empty value and a key not seen before: "cpu=a,cpu=b" fails when the
// second "cpu" cannot be inserted. A board without options passes.
bool are_valid_options(const fqbn::BoardTarget& board) {
    std::set<std::string_view> keys;
    for (const fqbn::MenuOption& option : fqbn::menu_options(board)) {
        if (!option.value || !is_name_text(option.key) || !is_name_text(*option.value) ||
            !keys.insert(option.key).second) {
            return false;
        }
    }
    return true;
}

// The pattern is compared as plain text and never expanded. An empty result means that no entry in
// the allowed list can admit the board.
std::string_view family_pattern(std::string_view vendor, std::string_view architecture) {
    if (vendor == "arduino" && architecture == "avr") {
        return "arduino:avr:*";
    }
    if (vendor == "esp32" && architecture == "esp32") {
        return "esp32:esp32:*";
    }
    return {};
}

bool is_tool_file(const std::string& path) {
    return std::filesystem::path(path).is_absolute() && platform::fs::disk::is_file(path);
}

bool is_namespace_text(std::string_view name) {
    return !name.empty() && name.size() <= k_max_namespace_length &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return text::is_ascii_alphanumeric(c) || c == '-'; });
}

}  // namespace

bool is_v9_fqbn_allowed(const std::vector<std::string>& allowed, const fqbn::BoardTarget& board) {
    // The board's tokens are names already; its options are the engine's to judge.
    const std::string_view family = family_pattern(board.package(), board.architecture());
    if (family.empty() || !are_valid_options(board)) {
        return false;
    }
    // The board's text includes its options, so the entry "arduino:avr:uno" does not admit
    // "arduino:avr:uno:opt=x".
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](const std::string& entry) { return entry == family || entry == board.text(); });
}

Result<std::optional<V9Decline>> check_v9_host_config(const documents::native_graph_backend::Config& config,
                                                      const fqbn::BoardTarget& board) {
    if (!config.enabled) {
        return V9Decline{
            fmt::format("[V9] 当前使用兼容编译：{}。\n",
                        config.disabled_reason.value_or(std::string(k_default_disabled_reason)))};
    }
    if (config.protocol_version != 1 || config.engine_version != version::k_application_version) {
        return fail("V9 host configuration version mismatch");
    }
    // Comes before the tool checks, so a board outside the scope is declined even when the tools
    // are absent.
    if (!is_v9_fqbn_allowed(config.allowed_fqbns, board)) {
        return V9Decline{
            fmt::format("[V9] 当前使用兼容编译：目标 {} 不在启用的平台范围内。\n", board.text())};
    }
    for (const std::string* path : {&config.node_path, &config.engine_path, &config.ninja_path}) {
        if (!is_tool_file(*path)) {
            return fail("Native graph tool path is missing: {}", *path);
        }
    }
    // An absent namespace is accepted, an empty one is not.
    if (config.workspace_namespace && !is_namespace_text(*config.workspace_namespace)) {
        return fail("Invalid V9 workspace namespace");
    }
    return std::nullopt;
}

}  // namespace zarn::engine::backends::v9
