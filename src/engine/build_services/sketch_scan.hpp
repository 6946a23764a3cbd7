#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::engine::build_services {

// The preprocessor shape of a sketch: a fingerprint of its directive lines, the names of its literal
// includes, and whether its include graph is literal and unconditional.
struct PreprocessorDependencyScan {
    std::string preprocessor_fingerprint;  // 64 lower-case hexadecimal digits
    std::set<std::string> headers;
    bool synthesis_safe = true;

    friend bool operator==(const PreprocessorDependencyScan&, const PreprocessorDependencyScan&) = default;
};

// The text without the block markers the code generator puts at line ends; a marker in the middle of
// code, or one that is malformed, leaves its line unchanged.
std::string strip_source_markers(std::string_view text);

// ("include", "<x.h>") for "  #  include <x.h>" (also the "%:" digraph); none for other lines. A comment
// closed on the line is white space here, as the preprocessor reads it: "/* a */ # /* b */ include <x.h>"
// is the same directive. The views are into `line`.
std::optional<std::pair<std::string_view, std::string_view>> parse_preprocessor_directive(
    std::string_view line);

// What an include's operand names between its quotes or angle brackets, as written; none for a computed
// include or one left open.
struct IncludeOperand {
    std::string_view name;
    bool quoted = false;  // between quotes: searched beside the including file first

    friend bool operator==(const IncludeOperand&, const IncludeOperand&) = default;
};
std::optional<IncludeOperand> include_operand(std::string_view operand);

// Scans a sketch's directive lines (markers removed first). Ordinary code does not change the result;
// any changed directive changes the fingerprint.
PreprocessorDependencyScan preprocessor_dependency_probe(std::string_view sketch);

}  // namespace zarn::engine::build_services
