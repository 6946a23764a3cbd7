#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/native_relink/avr/state_files.hpp"

// The one-rule Make depfiles the toolchain writes beside each object.
namespace zarn::engine::native_relink::avr {

struct DepfileToken {
    std::string text;  // escapes resolved
    std::size_t start = 0;
    std::size_t end = 0;  // byte range in the depfile text
};

struct ParsedDepfile {
    DepfileToken target;
    std::vector<DepfileToken> dependencies;  // never empty
};

// Exactly one target and a non-empty dependency list; no comments, Make variables or second rule.
GateResult<ParsedDepfile> parse_transaction_depfile(std::string_view text);

}  // namespace zarn::engine::native_relink::avr
