/*
 * Prints which fixed value failed and why, then aborts the process.
 */
#include "base/fixed_data/fixed_data.hpp"

#include <cstdio>
#include <cstdlib>

namespace zarn::fixed_data {

void stop_for_defective_fixed_data(std::string_view what, const Error& error) {
    // The precision bounds the print, since a string_view need not end in a zero byte.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace zarn::fixed_data
