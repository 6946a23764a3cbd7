#pragma once

#include <string_view>
#include <utility>

#include "base/error/error.hpp"

namespace zarn::fixed_data {

// Process-wide values that are expensive or must be read once are function-local statics: the
// first caller builds the value while concurrent callers wait, later callers read it without a
// lock, and it is never rebuilt, also when what it holds is an error (such statics hold a
// `Result`). A value built from the program's own fixed data (a pattern, an embedded document)
// cannot be wrong at run time unless the program itself is defective, so such a failure stops the
// program with `what` naming the value.

// Writes "<what>: <error>" to standard error and aborts.
[[noreturn]] void stop_for_defective_fixed_data(std::string_view what, const Error& error);

// The built value, or a stop as above.
template <class T>
T require_fixed_data(Result<T> built, std::string_view what) {
    if (!built) {
        stop_for_defective_fixed_data(what, built.error());
    }
    return std::move(*built);
}

}  // namespace zarn::fixed_data
