#pragma once

#include <string_view>

namespace zarn::app::forge {

// Exactly 64 characters 0-9 and a-f once trimmed.
bool is_forge_sha256_hex(std::string_view text);

}  // namespace zarn::app::forge
