#pragma once

#include <optional>
#include <string>

#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::fqbn {

// The canonical text of a decoded board, for the stores keyed by it: the base, then its options
// ordered by lower-cased key. None when an option item is no "key=value" with both halves non-empty
// and a single '=', or two keys differ only in ASCII case. For every target this is what
// `normalize_fqbn` gives for the text the target was decoded from.
std::optional<std::string> canonical_text(const BoardTarget& board);

}  // namespace zarn::engine::fqbn
