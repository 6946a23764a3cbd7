#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zarn::json {

// compact: no whitespace at all. pretty: one member or element per line, two spaces per level,
// ": " after keys, members in their order. pretty_sorted: as pretty, with the members of every
// object in ascending byte order of their keys; compact_sorted: as compact, with that order. No layout
// ends with a line break.
enum class Layout { compact, pretty, pretty_sorted, compact_sorted };

// Writes a value as JSON text. Floats use their shortest round-trip form with ".0" on integral
// values; NaN and infinities, which JSON cannot hold, are written as null. Strings are written
// as they stand (they must be UTF-8), with quotes, backslashes and control characters escaped.
std::string write(const Value& value, Layout layout = Layout::compact);

// One member of an object written from members held elsewhere; the key must be unique among them.
struct MemberRef {
    std::string_view key;
    const Value* value;
};

// Writes the members as one object, as `write` would write an object holding copies of them.
std::string write_object(std::span<const MemberRef> members, Layout layout = Layout::compact);

}  // namespace zarn::json
