#pragma once

namespace zarn::text {

// False for code points that a display form should escape rather than show: controls, format
// characters, unassigned and private-use code points, surrogates and separators other than the
// plain space.
bool is_printable(char32_t code_point);

}  // namespace zarn::text
