#pragma once

// Whether an edit of a sketch can change its prototypes, told from its text alone.

#include <string_view>

namespace zarn::cli::sketch {

// True when `current` differs from `previous` only in lines that lie inside one function body in both:
// the lines before and after the edit are the same, the edit starts and ends inside the body of a function
// defined at the top level (a "{" after a ")") without leaving it, and neither text gives a doubt, which
// any of these does: a conditional or other directive than #include, #line, #pragma and a #define without
// braces or continuation; a raw string; a block comment, quote, backslash or directive in the edited lines;
// an edit whose braces or parentheses do not balance. ctags never looks inside a function body, so such an
// edit keeps every prototype and moves only their lines.
bool changes_only_function_bodies(std::string_view previous, std::string_view current);

}  // namespace zarn::cli::sketch
