#pragma once

// Whether an edit of a sketch can change its prototypes, told from its text alone.

#include <string_view>

namespace zarn::cli::sketch {

// True when `current` differs from `previous` only in lines that, in both, lie inside one function body or
// stand between two top-level declarations as whole declarations of no function. The lines before and after
// the edit are the same, and neither text gives a doubt, which any of these does: a directive other than
// #include, #line, #pragma, a #define without braces or continuation, and conditionals that hold no brace
// (a brace between them counts as a doubt, and so does a conditional on the line number); a raw string; a
// block comment, quote, backslash or directive in the edited lines.
// - Inside a body: the edit starts and ends inside the body of a function defined at the top level (a "{"
//   after a ")") without leaving it, its braces and parentheses balanced. ctags never looks inside a body.
// - At the top level: the edit starts after a ";" or a "}" (or at the start) and its lines end with a ";",
//   with no parenthesis, brace or "&" in them (blanks and line comments alone too): nothing a prototype is
//   made of, and no line that takes a function's address, which moves where the prototypes go.
// Such an edit keeps every prototype and moves only their lines.
bool edit_keeps_prototypes(std::string_view previous, std::string_view current);

}  // namespace zarn::cli::sketch
