#include "engine/fqbn/target_forms.hpp"

#include <map>
#include <string_view>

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
