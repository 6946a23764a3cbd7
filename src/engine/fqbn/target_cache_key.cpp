/*
 * Derives one canonical text from a board's options and hashes it, so boards that differ in option
 * order alone share a cache folder name.
 */
#include "engine/fqbn/target_cache_key.hpp"

#include <map>
#include <string_view>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "engine/fqbn/cache_key.hpp"
#include "engine/fqbn/menu_options.hpp"

namespace zarn::engine::fqbn {

std::string canonical_cache_text(const BoardTarget& board) {
    // Byte order makes Cpu and cpu two separate keys, with Cpu first.
    std::map<std::string_view, std::string_view> options;
    for (const MenuOption& option : menu_options(board)) {
        // One incomplete item gives up the reordering for the whole board, so "b=1,,a=2" stays as
        // written.
        if (option.key.empty() || !option.value || option.value->empty()) {
            return board.text();
        }
        options.insert_or_assign(option.key, *option.value);
    }
    std::string text = board.base();
    char separator = ':';
    for (const auto& [key, value] : options) {
        text += fmt::format("{}{}={}", separator, key, value);
        separator = ',';
    }
    return text;
}

std::string fqbn_cache_key(const BoardTarget& board) {
    return fqbn_token_sanitize(board.base(), 24) + "_" + hash::sha256_hex(canonical_cache_text(board));
}

}  // namespace zarn::engine::fqbn
