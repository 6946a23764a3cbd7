#pragma once

#include <string>
#include <string_view>

namespace zarn::text {

// How a NUL character is written inside a quoted text.
enum class NulEscape { short_form, code_point };  // "\0" or "\u{0}"

// The text in double quotes as log lines show it: backslash and quote escaped, line feed, carriage
// return and tab as \n, \r and \t, other non-printable characters as \u{hex}; invalid UTF-8 becomes
// U+FFFD and every other character stays as it is.
std::string debug_quoted_text(std::string_view text, NulEscape nul);

}  // namespace zarn::text
