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

// ("include", "<x.h>") for "  #  include <x.h>" (also the "%:" digraph); none for other lines.
std::optional<std::pair<std::string, std::string>> parse_preprocessor_directive(std::string_view line);

// Scans a sketch's directive lines (markers removed first). Ordinary code does not change the result;
// any changed directive changes the fingerprint.
PreprocessorDependencyScan preprocessor_dependency_probe(std::string_view sketch);

}  // namespace zarn::engine::build_services
