#include "engine/platform_config/runtime_preflight.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/fixed_data/fixed_data.hpp"
#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/target_forms.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::platform_config {

namespace fs = std::filesystem;

namespace {

const regex::Regex& tool_placeholder_pattern() {
    static const regex::Regex pattern = fixed_data::require_fixed_data(
        regex::Regex::compile(R"(\{runtime\.tools\.([^{}\s]+)\.path\})"), "runtime tool placeholder regex");
    return pattern;
}

const std::string* find_value(const PlatformPropertyMap& properties, const std::string& key) {
    const auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

std::string_view trim_quotes(std::string_view text) {
    const std::size_t first = text.find_first_not_of("\"'");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of("\"'") - first + 1);
}

std::optional<fs::path> bootloader_image(const PlatformPropertyMap& properties) {
    const auto sdk = absolute_property_path(find_value(properties, "compiler.sdk.path"));
    const std::string* boot = find_value(properties, "build.boot");
    const std::string* frequency = find_value(properties, "build.boot_freq");
    if (!sdk || !boot || !frequency) {
        return std::nullopt;
    }
    const std::string_view mode = text::trim_white_space(*boot);
    const std::string_view freq = text::trim_white_space(*frequency);
    const auto has_brace = [](std::string_view t) { return t.find_first_of("{}") != std::string_view::npos; };
    if (mode.empty() || freq.empty() || has_brace(mode) || has_brace(freq)) {
        return std::nullopt;
    }
    return *sdk / "bin" / fmt::format("bootloader_{}_{}.elf", mode, freq);
}

}  // namespace

bool is_runtime_tool_key(std::string_view key) {
    if (key == "compiler.path" || key == "compiler.sdk.path") {
        return true;
    }
    if (!key.starts_with("recipe.") || !key.ends_with(".pattern")) {
        return false;
    }
    return !(key.starts_with("recipe.upload.") || key.starts_with("recipe.program.") ||
             key.starts_with("recipe.erase.") || key.starts_with("recipe.network_upload."));
}

std::set<std::string> collect_runtime_tool_names(std::string_view value) {
    std::set<std::string> names;
    if (auto matches = tool_placeholder_pattern().find_all(value)) {
        for (const regex::Match& match : *matches) {
            names.insert(std::string(*match.group(1)));
        }
    }
    return names;
}

std::optional<fs::path> absolute_property_path(const std::string* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text = trim_quotes(text::trim_white_space(*value));
    if (text.empty() || text.find_first_of("{}") != std::string_view::npos) {
        return std::nullopt;
    }
    fs::path path(text);
    return path.is_absolute() ? std::optional(path) : std::nullopt;
}

std::optional<BuildBoardIdentity> build_board_identity(const PlatformPropertyMap& properties,
                                                       const fqbn::BoardTarget& board) {
    const std::string* platform = find_value(properties, "runtime.platform.path");
    const std::string* mcu = find_value(properties, "build.mcu");
    const std::string* variant = find_value(properties, "build.variant");
    const std::string* f_cpu = find_value(properties, "build.f_cpu");
    if (!platform || !mcu || !variant || !f_cpu) {
        return std::nullopt;
    }
    const std::string version = fs::path(*platform).filename().string();
    if (!text::is_valid_utf8(version)) {
        return std::nullopt;
    }
    return BuildBoardIdentity{fqbn::platform_parts(board).options, version, *mcu, *variant, *f_cpu};
}

BoardRuntimePreflight preflight_board_runtime(const PlatformPropertyMap& properties) {
    BoardRuntimePreflight result;

    std::set<std::string> unresolved;
    std::set<fs::path> missing;
    bool needs_bootloader = false;
    for (const auto& [key, value] : properties) {
        if (!is_runtime_tool_key(key)) {
            continue;
        }
        if (auto matches = tool_placeholder_pattern().find_all(value)) {
            for (const regex::Match& match : *matches) {
                unresolved.insert(fmt::format("runtime.tools.{}.path", *match.group(1)));
            }
        }
        needs_bootloader = needs_bootloader || (value.find("bootloader_") != std::string::npos &&
                                                value.find(".elf") != std::string::npos);
    }
    for (const char* key : {"compiler.path", "compiler.sdk.path"}) {
        if (const auto folder = absolute_property_path(find_value(properties, key));
            folder && !platform::fs::disk::is_folder(*folder)) {
            missing.insert(*folder);
        }
    }
    if (needs_bootloader) {
        if (const auto image = bootloader_image(properties); image && !platform::fs::disk::is_file(*image)) {
            missing.insert(*image);
        }
    }
    if (const std::string* hide = find_value(properties, "hide")) {
        const std::string lowered = text::to_ascii_lowercase(text::trim_white_space(*hide));
        result.hidden = lowered == "true";
    }
    result.unresolved_tool_paths.assign(unresolved.begin(), unresolved.end());
    result.missing_paths.assign(missing.begin(), missing.end());
    return result;
}

std::string board_runtime_preflight_message(const BoardRuntimePreflight& result, std::string_view fqbn) {
    std::vector<std::string> reasons;
    if (!result.unresolved_tool_paths.empty()) {
        reasons.push_back(fmt::format("unresolved runtime tool path(s): {}",
                                      fmt::join(result.unresolved_tool_paths, ", ")));
    }
    if (!result.missing_paths.empty()) {
        std::vector<std::string> paths;
        for (const fs::path& path : result.missing_paths) {
            paths.push_back(path.string());
        }
        reasons.push_back(fmt::format("missing critical tool/artifact path(s): {}", fmt::join(paths, ", ")));
    }
    const char* note = result.hidden
                           ? " The installed Core marks this board definition as hidden; that flag is "
                             "explanatory evidence, not the blocking condition."
                           : "";
    return fmt::format(
        "Board runtime preflight blocked {} before Arduino CLI: {}.{} Install a Core/tool package that "
        "provides the "
        "selected board's runtime files, or select a supported board/Core version.",
        fqbn, fmt::join(reasons, "; "), note);
}

}  // namespace zarn::engine::platform_config
