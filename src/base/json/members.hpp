#pragma once

#include <string>
#include <string_view>

#include "base/json/value.hpp"

// Lookups of object members that tolerate loosely typed documents: a missing member, a member of
// another kind and a value that is not an object all read as "none".
namespace zarn::json {

// The member `key` of a value that is an object; null when it is not an object or has no such member.
const Value* find_member(const Value& value, std::string_view key);

// The member `key` when it has the given kind; null otherwise.
const Value* find_member(const Object& object, std::string_view key, Kind kind);
const Value* find_member(const Value& value, std::string_view key, Kind kind);

// The text of the string member `key`; null when it is missing or not a string.
const std::string* find_string(const Object& object, std::string_view key);
const std::string* find_string(const Value& value, std::string_view key);

// The text of the string member `key`, else `fallback`.
std::string string_or(const Object& object, std::string_view key, std::string_view fallback);
std::string string_or(const Value& value, std::string_view key, std::string_view fallback);

}  // namespace zarn::json
