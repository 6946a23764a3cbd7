#pragma once

#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/privacy/secret_positions.hpp"
#include "base/regex/regex.hpp"

namespace zarn::app::privacy {

// A stretch of the text to be masked, with the mark that stands for it.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view mark = k_secret_mark;
};

using Spans = std::vector<Span>;

inline regex::Regex compile_fixed(std::string_view pattern) {
    auto compiled = regex::Regex::compile(pattern);
    if (!compiled) {
        // The fixed patterns are part of the program; one that fails to compile is a build fault.
        std::abort();
    }
    return std::move(*compiled);
}

}  // namespace zarn::app::privacy
