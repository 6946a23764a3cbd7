#pragma once

#include <string>
#include <string_view>

namespace zarn::text {

// False for code points that a display form should escape rather than show: controls, format
// characters, unassigned and private-use code points, surrogates and separators other than the
// plain space.
bool is_printable(char32_t code_point);

// True for letters (the Alphabetic property) and numbers (categories Nd, Nl and No).
bool is_letter_or_number(char32_t code_point);

// The text with every character lower-cased by the full Unicode mapping (locale-independent);
// `text` must be valid UTF-8.
std::string to_unicode_lowercase(std::string_view text);

// The text without its nonspacing marks (category Mn) after canonical decomposition, composed again:
// "Café" becomes "Cafe". `text` must be valid UTF-8.
std::string strip_nonspacing_marks(std::string_view text);

}  // namespace zarn::text
