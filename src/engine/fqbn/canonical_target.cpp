#include "engine/fqbn/canonical_target.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text/utf8.hpp"
#include "engine/fqbn/menu_options.hpp"

namespace zarn::engine::fqbn {

std::optional<std::string> canonical_text(const BoardTarget& board) {
    // A decoded target's tokens and options hold no white space, ':' or ',' inside an item, so only
    // the items' shape and the keys' case remain to check.
    std::vector<std::pair<std::string, std::string_view>> options;  // lower-cased key, item
    for (const MenuOption& option : menu_options(board)) {
        if (option.key.empty() || !option.value || option.value->empty() ||
            option.value->find('=') != std::string_view::npos) {
            return std::nullopt;
        }
        options.emplace_back(text::to_ascii_lowercase(option.key), option.item);
    }
    std::ranges::sort(options);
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

}  // namespace zarn::engine::fqbn
