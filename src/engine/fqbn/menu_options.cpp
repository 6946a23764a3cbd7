#include "engine/fqbn/menu_options.hpp"

#include "base/text/split.hpp"

namespace zarn::engine::fqbn {

std::vector<MenuOption> menu_options(const BoardTarget& target) {
    std::vector<MenuOption> options;
    if (!target.options()) {
        return options;
    }
    for (const std::string_view item : text::split_all(*target.options(), ',')) {
        const std::size_t equals = item.find('=');
        options.push_back(equals == std::string_view::npos
                              ? MenuOption{item, item, std::nullopt}
                              : MenuOption{item, item.substr(0, equals), item.substr(equals + 1)});
    }
    return options;
}

}  // namespace zarn::engine::fqbn
