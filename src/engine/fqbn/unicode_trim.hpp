#pragma once

#include <string_view>

namespace zarn::engine::fqbn {

// Whether a code point is in Unicode's White_Space set.
bool is_unicode_white_space(char32_t code_point);

// True when the UTF-8 text holds a White_Space character anywhere.
bool contains_unicode_white_space(std::string_view text);

// The UTF-8 text without White_Space characters at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace zarn::engine::fqbn
