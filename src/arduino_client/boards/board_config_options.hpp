#pragma once

#include "base/json/value.hpp"
#include "engine/board_options/option_matrix.hpp"

namespace zarn::arduino_client::boards {

// The option matrix a board details document of the Arduino CLI advertises in "config_options": every
// option whose key is a token (ASCII letters, digits, '-', '.', '_' after trimming) with the token values
// of its "values"; an option without valid values is kept with an empty set, so none of its values passes.
// A later option of the same key replaces an earlier one.
engine::board_options::BoardOptionMatrix parse_board_config_options(const json::Value& board_details);

}  // namespace zarn::arduino_client::boards
