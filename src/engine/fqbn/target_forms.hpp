#pragma once

#include <optional>
#include <string>

#include "engine/fqbn/board_target.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::engine::fqbn {

// The forms of a decoded board that caches and the platform files read, taken from its parts so that no
// room below the request reads the text again.

// The text the caches are keyed by, as `canonicalize_fqbn` gives it for the target's text: the options
// ordered by key (the last value of a repeated key wins); the text unchanged when an option lacks a key
// or a value.
std::string canonical_text(const BoardTarget& board);

// The text the prewarm records are keyed by, as `normalize_fqbn` gives it for the target's text: the
// options ordered by lower-cased key; none when an item is no "key=value" with both halves non-empty and
// one '=', or two keys differ only in ASCII case.
std::optional<std::string> normalized_text(const BoardTarget& board);

// The folder name of the board's per-board caches, as `fqbn_cache_key` gives it for the target's text.
std::string target_cache_key(const BoardTarget& board);

// The tokens and options the platform files are resolved with, as `parse_fqbn_lenient` gives them for
// the target's text: options by key (a later key replaces an earlier one), items without "=" skipped.
Fqbn platform_parts(const BoardTarget& board);

}  // namespace zarn::engine::fqbn
