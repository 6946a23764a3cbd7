#include "app/forge/route_decision/forge_fqbn.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/hash/sha256.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::forge {
namespace {

struct ForgeOption {
    std::string key;
    std::string value;
    std::string folded_key;
};

std::optional<std::vector<ForgeOption>> parse_options(std::string_view section) {
    if (section.empty()) {
        return std::nullopt;
    }
    std::vector<ForgeOption> options;
    for (const std::string_view option : text::split_all(section, ',')) {
        const std::size_t equals = option.find('=');
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = option.substr(0, equals);
        const std::string_view value = option.substr(equals + 1);
        if (!is_forge_fqbn_token(key) || !is_forge_fqbn_token(value)) {
            return std::nullopt;
        }
        options.push_back({std::string(key), std::string(value), text::to_ascii_lowercase(key)});
    }
    std::ranges::sort(options, [](const ForgeOption& a, const ForgeOption& b) {
        return std::tie(a.folded_key, a.value) < std::tie(b.folded_key, b.value);
    });
    const auto repeated = std::ranges::adjacent_find(
        options, [](const ForgeOption& a, const ForgeOption& b) { return a.folded_key == b.folded_key; });
    if (repeated != options.end()) {
        return std::nullopt;
    }
    return options;
}

}  // namespace

bool is_forge_fqbn_token(std::string_view text) {
    return !text.empty() && text.find_first_of(":,=") == std::string_view::npos &&
           text::is_valid_utf8(text) && !text::contains_white_space(text);
}

std::optional<ParsedForgeFqbn> parse_forge_fqbn(std::string_view fqbn) {
    const std::string_view trimmed = text::trim_white_space(fqbn);
    std::string_view parts[3];
    std::string_view rest = trimmed;
    for (std::string_view& part : parts) {
        const std::size_t colon = rest.find(':');
        part = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (!is_forge_fqbn_token(part)) {
            return std::nullopt;
        }
        if (colon == std::string_view::npos && &part != &parts[2]) {
            return std::nullopt;
        }
    }
    ParsedForgeFqbn parsed;
    parsed.platform = std::string(parts[0]) + ":" + std::string(parts[1]);
    parsed.base = parsed.platform + ":" + std::string(parts[2]);
    parsed.trimmed = std::string(trimmed);
    parsed.canonical = parsed.base;
    const bool has_section = trimmed.size() > parsed.base.size();
    if (!has_section) {
        return parsed;
    }
    const auto options = parse_options(rest);
    if (!options) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < options->size(); ++index) {
        parsed.canonical += index == 0 ? ":" : ",";
        parsed.canonical += (*options)[index].key + "=" + (*options)[index].value;
    }
    return parsed;
}

bool is_forge_sha256_hex(std::string_view text) {
    return hash::is_sha256_hex(text::trim_white_space(text));
}

}  // namespace zarn::app::forge
