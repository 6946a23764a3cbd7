#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::fqbn {

// One item of a board target's menu options, as written.
struct MenuOption {
    std::string_view item;
    std::string_view key;                   // before the first '='; the whole item without one
    std::optional<std::string_view> value;  // after the first '='
};

// The items of an option text in the order written (empty between two ','). The views point into
// `options`.
std::vector<MenuOption> menu_options_of(std::string_view options);

// The items of the target's option text; none without options. The views point into `target`.
std::vector<MenuOption> menu_options(const BoardTarget& target);

// The value of the first option with a value whose key is `key`, ignoring ASCII case; none without one.
std::optional<std::string> menu_option_value(const BoardTarget& target, std::string_view key);

}  // namespace zarn::engine::fqbn
