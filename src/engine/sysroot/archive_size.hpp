#pragma once

#include <cstdint>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::engine::sysroot {

// The size a package index declares for an archive (its "size" member, or null when it has none): a
// positive whole number below 2^63, as a JSON number or a text of ASCII digits with an optional "+" (as
// the Arduino CLI reads it). Anything else (none, a minus, a fraction, an exponent, blanks, zero) is
// refused: a download is bounded by this size, so an archive without one is never fetched. Refusal:
// "the declared size <value as JSON> is not a positive whole number".
Result<std::uint64_t> declared_archive_size(const json::Value* size);

}  // namespace zarn::engine::sysroot
