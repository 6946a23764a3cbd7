/*
 * Turns a decoded board into the texts, key and parts that caches and platform files use, working
 * from its menu items. The forms treat odd items differently: canonical_text falls back to the
 * board's text, normalized_text gives none, and platform_parts skips items without '='.
 */
#include "engine/fqbn/target_forms.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text/utf8.hpp"
#include "engine/fqbn/cache_key.hpp"
#include "engine/fqbn/menu_options.hpp"

namespace zarn::engine::fqbn {

std::string canonical_text(const BoardTarget& board) {
    std::map<std::string_view, std::string_view> options;
    for (const MenuOption& option : menu_options(board)) {
        if (option.key.empty() || !option.value || option.value->empty()) {
            return board.text();
        }
        // Overwriting keeps the last value: z=1,a=2,z=3 becomes a=2,z=3.
        options.insert_or_assign(option.key, *option.value);
    }
    std::string text = board.base();
    char separator = ':';
    for (const auto& [key, value] : options) {
        text += separator;
        text += key;
        text += '=';
        text += value;
        separator = ',';
    }
    return text;
}

std::optional<std::string> normalized_text(const BoardTarget& board) {
    // A decoded target's tokens and options hold no white space, ':' or ',' inside an item, so only
    // the items' shape and the keys' case remain to check.
    std::vector<std::pair<std::string, std::string_view>> options;  // lower-cased key, item
    for (const MenuOption& option : menu_options(board)) {
        if (option.key.empty() || !option.value || option.value->empty() ||
            option.value->find('=') != std::string_view::npos) {
            return std::nullopt;
        }
        // The lower-cased key serves for ordering and comparing; the item keeps its case for the
        // output, so "b=2,A=1" gives "A=1,b=2".
        options.emplace_back(text::to_ascii_lowercase(option.key), option.item);
    }
    std::ranges::sort(options);
    // Needs the sort above, which puts equal keys side by side: x=1 and X=2 both carry "x" and are
    // refused.
    if (std::ranges::adjacent_find(options, {}, &std::pair<std::string, std::string_view>::first) !=
        options.end()) {
        return std::nullopt;
    }
    std::string canonical = board.base();
    for (std::size_t index = 0; index < options.size(); ++index) {
        canonical += index == 0 ? ":" : ",";
        canonical += options[index].second;
    }
    return canonical;
}

std::string target_cache_key(const BoardTarget& board) {
    return fqbn_cache_key(board.base(), canonical_text(board));
}

Fqbn platform_parts(const BoardTarget& board) {
    Fqbn parts{board.package(), board.architecture(), board.board_id(), {}};
    for (const MenuOption& option : menu_options(board)) {
        // An empty key or value still counts here, so "FlashSize=" is stored with "".
        if (option.value) {
            parts.options.insert_or_assign(std::string(option.key), std::string(*option.value));
        }
    }
    return parts;
}

}  // namespace zarn::engine::fqbn
