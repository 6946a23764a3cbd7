#include "engine/fqbn/target_forms.hpp"

#include <map>
#include <string_view>

#include "base/hash/sha256.hpp"
#include "engine/fqbn/cache_key.hpp"
#include "engine/fqbn/menu_options.hpp"

namespace zarn::engine::fqbn {

std::string canonical_text(const BoardTarget& board) {
    std::map<std::string_view, std::string_view> options;
    for (const MenuOption& option : menu_options(board)) {
        if (option.key.empty() || !option.value || option.value->empty()) {
            return board.text();
        }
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

std::string target_cache_key(const BoardTarget& board) {
    return fqbn_token_sanitize(board.base(), 24) + "_" + hash::sha256_hex(canonical_text(board));
}

Fqbn platform_parts(const BoardTarget& board) {
    Fqbn parts{board.package(), board.architecture(), board.board_id(), {}};
    for (const MenuOption& option : menu_options(board)) {
        if (option.value) {
            parts.options.insert_or_assign(std::string(option.key), std::string(*option.value));
        }
    }
    return parts;
}

}  // namespace zarn::engine::fqbn
