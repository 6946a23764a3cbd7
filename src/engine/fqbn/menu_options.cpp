/*
 * Cuts a board's option text into items at ',' and looks up a value by key. The lookup walks the
 * items in written order and returns a copy, while the item lists hold views into the text they
 * were cut from.
 */
#include "engine/fqbn/menu_options.hpp"

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::fqbn {

std::vector<MenuOption> menu_options(const BoardTarget& target) {
    return target.options() ? menu_options_of(*target.options()) : std::vector<MenuOption>{};
}

std::optional<std::string> menu_option_value(const BoardTarget& target, std::string_view key) {
    const std::string wanted = text::to_ascii_lowercase(key);
    for (const MenuOption& option : menu_options(target)) {
        // An item without '=' is passed over even if its key matches, so "FlashSize,FLASHSIZE=16M"
        // gives 16M.
        if (option.value && text::to_ascii_lowercase(option.key) == wanted) {
            return std::string(*option.value);
        }
    }
    return std::nullopt;
}

std::vector<MenuOption> menu_options_of(std::string_view text) {
    std::vector<MenuOption> options;
    for (const std::string_view item : text::split_all(text, ',')) {
        const std::size_t equals = item.find('=');
        // The missing '=' needs its own branch: npos + 1 wraps to 0, and the value would become
        // the whole item.
        options.push_back(equals == std::string_view::npos
                              ? MenuOption{item, item, std::nullopt}
                              : MenuOption{item, item.substr(0, equals), item.substr(equals + 1)});
    }
    return options;
}

}  // namespace zarn::engine::fqbn
