#pragma once

#include <string>

#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::fqbn {

// The canonical text a decoded board's caches are filed under: the base, then the options ordered by
// key (the last value of a repeated key wins), or the base alone without options. Options with an item
// that lacks a key or a value leave the board's text as it is. The same text `canonicalize_fqbn` gives
// of the board's text.
std::string canonical_cache_text(const BoardTarget& board);

// The folder name of the board's per-board caches, as `fqbn_cache_key` names it for the board's text:
// the folder-safe base (at most 24 characters), "_", and the SHA-256 of the canonical text.
std::string fqbn_cache_key(const BoardTarget& board);

}  // namespace zarn::engine::fqbn
