#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::engine::fqbn {

// Folder name of a per-board cache: the folder-safe board part (at most 24 characters), "_", and the
// SHA-256 of the normalised FQBN, so boards that differ only in their options stay apart.
std::string fqbn_cache_key(std::string_view fqbn);
// The same folder name of a board part and the canonical text it was read from.
std::string fqbn_cache_key(std::string_view board_part, std::string_view canonical);

// ASCII letters and digits kept, every other run collapsed into one "_", cut at `max_length`, trimmed
// of "_"; "board" when nothing remains.
std::string fqbn_token_sanitize(std::string_view text, std::size_t max_length);

// The 24-hex-digit name of a locked build's isolated cache; a blank identity is refused.
Result<std::string> locked_build_identity_key(std::string_view identity);

}  // namespace zarn::engine::fqbn
