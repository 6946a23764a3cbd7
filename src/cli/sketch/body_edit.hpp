#pragma once

// Whether an edit of a sketch can change its prototypes, told from its text alone.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// A function head of the current side of an edit whose tag ctags gives as its text stands: the head's line
// (0-based, in the current text) and what ctags reads of it.
struct FunctionHead {
    std::size_t line = 0;
    std::string name;
    std::string return_type;  // without "static" and "inline"
    std::string signature;    // "(int a, char *b)", as written
};

// An edit of whole top-level functions: the lines [first, previous_end) of the previous text became the lines
// [first, current_end) of the current one (0-based), each side a run of whole function definitions and of
// declarations of no function. With the names of the functions either side defines and the words of the
// current side's lines that ctags reads beyond function bodies, and those of the code before it when that
// code holds no function.
struct FunctionEdit {
    std::size_t first = 0;
    std::size_t previous_end = 0;
    std::size_t current_end = 0;
    std::vector<std::string> names;
    std::set<std::string, std::less<>> words;
    // The words of the code before the edit when it is whole top-level declarations that neither define,
    // declare nor name a function (a line with code holds no parenthesis, brace or "&", not even in a
    // comment, since a tag carries its whole line): then the sketch's first function is the edit's, unless
    // one of these words is a macro that makes one. Empty when no code comes before; none when a function may
    // be there.
    std::optional<std::set<std::string, std::less<>>> words_before;
    // The current side's function heads, in order, when every item there begins a line and every head is one
    // line up to its body's "{" of the form `[static] [inline] type name(parameters)`: the type one word that is
    // no keyword, or words of the built-in types only ("unsigned long"); the parameters without parentheses,
    // quotes, comments or template brackets. None otherwise: then only ctags tells the tags.
    std::optional<std::vector<FunctionHead>> heads;
};

// The edit of whole top-level functions `current` makes of `previous`, when the text alone tells that ctags
// reads the edited lines as it would read them preprocessed, but for macros among `words`, and that no
// prototype outside them changes. The texts give none of the doubts of `edit_keeps_prototypes`; the edit
// starts where a declaration may, or takes in the whole function in whose body it starts. On each side every declaration ends with a ";" and holds no parenthesis,
// brace or "&"; every function's head ends with ")" right before its body's "{" and holds no "=" outside its
// parentheses; the lines ctags reads beyond bodies hold no tab or run of blanks after their indent, which the
// preprocessor would change; no line holds a directive, a backslash or a block comment it does not close. A name the edit defines that the top level outside it also names (a
// declaration, another definition, an address taken) is a doubt.
std::optional<FunctionEdit> function_edit(std::string_view previous, std::string_view current);

// Whether `text` may define a macro among `names`: a "#define" of one of them, whatever the conditionals around it.
bool defines_any(std::string_view text, const std::set<std::string, std::less<>>& names);

// Whether a word may be a macro that is not defined in a text the build reads: the compiler's and the
// board's own are spelt in capitals or begin with an underscore.
bool may_be_builtin_macro(std::string_view word);

}  // namespace zarn::cli::sketch
