/*
 * Decodes a board scope and keeps its base; a decoding error becomes the result's error.
 */
#include "app/quality/identifiers/package_identifiers.hpp"

namespace zarn::app::quality {

Result<std::string> parse_board_scope(std::string_view fqbn) {
    return ZARN_TRY(engine::fqbn::BoardTarget::decode(fqbn)).written_base();
}

}  // namespace zarn::app::quality
