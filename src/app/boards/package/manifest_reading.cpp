/*
 * Pulls checked pieces out of a parsed board.json. A value of the wrong shape comes back as none
 * or is left out, never as an error, so the caller decides what to report.
 */
#include "app/boards/package/manifest_reading.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"

namespace zarn::app::boards::package::manifest_reading {

// The views point at the keys of `object`, which must outlive them and stay unchanged.
std::vector<std::string_view> sorted_names(const json::Object& object) {
    std::vector<std::string_view> names;
    for (const auto& entry : object) {
        names.push_back(entry.key);
    }
    std::ranges::sort(names);
    return names;
}

bool is_safe_token(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_';
    });
}

std::optional<std::string> bounded_single_line(const json::Value* value, std::size_t limit) {
    if (!is_string(value)) {
        return std::nullopt;
    }
    const std::string_view trimmed = text::trim_white_space(value->as_string());
    // Counts UTF-8 characters by skipping continuation bytes, so a two-byte letter counts once
    // against the limit.
    const auto characters = static_cast<std::size_t>(
        std::ranges::count_if(trimmed, [](char c) { return !text::is_utf8_continuation(c); }));
    // Line breaks at either end are already trimmed away; only one inside the text rejects it.
    if (trimmed.empty() || characters > limit || trimmed.find_first_of("\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

MenuMap collect_menu_map(const json::Object& manifest) {
    MenuMap menus;
    const json::Object* custom = as_object(member(manifest, "custom_menus"));
    if (custom == nullptr) {
        return menus;
    }
    for (const auto& [id, menu] : *custom) {
        // Enters the id before looking at the options, so a menu without a usable list is still
        // known, with an empty set, and differs from an undeclared one.
        std::set<std::string>& values = menus[id];
        const json::Object* object = as_object(&menu);
        const json::Value* options = object ? member(*object, "options") : nullptr;
        if (options == nullptr || options->kind() != json::Kind::array) {
            continue;
        }
        for (const json::Value& option : options->as_array()) {
            const json::Value* value =
                option.kind() == json::Kind::object ? member(option.as_object(), "value") : nullptr;
            if (is_string(value)) {
                values.insert(value->as_string());
            }
        }
    }
    return menus;
}

}  // namespace zarn::app::boards::package::manifest_reading
