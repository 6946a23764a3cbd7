#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::text {

// Standard base64 with padding; decoding fails on anything else.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zarn::text
