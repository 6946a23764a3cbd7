/*
 * Looks up object members without failing: a step that does not fit yields null, and string_or
 * turns that null into the fallback. The Value forms first check that the value is an object,
 * because as_object() is called for that kind alone, and the string forms build on the
 * kind-checked lookup.
 */
#include "base/json/members.hpp"

namespace zarn::json {

const Value* find_member(const Value& value, std::string_view key) {
    return value.kind() == Kind::object ? value.as_object().find(key) : nullptr;
}

const Value* find_member(const Object& object, std::string_view key, Kind kind) {
    const Value* member = object.find(key);
    return member != nullptr && member->kind() == kind ? member : nullptr;
}

const Value* find_member(const Value& value, std::string_view key, Kind kind) {
    return value.kind() == Kind::object ? find_member(value.as_object(), key, kind) : nullptr;
}

const std::string* find_string(const Object& object, std::string_view key) {
    const Value* member = find_member(object, key, Kind::string);
    return member != nullptr ? &member->as_string() : nullptr;
}

const std::string* find_string(const Value& value, std::string_view key) {
    const Value* member = find_member(value, key, Kind::string);
    return member != nullptr ? &member->as_string() : nullptr;
}

// Returns an owned copy either way, so the result does not depend on the object or the fallback
// staying alive. A member that holds an empty string counts as present and is not replaced.
std::string string_or(const Object& object, std::string_view key, std::string_view fallback) {
    const std::string* text = find_string(object, key);
    return text != nullptr ? *text : std::string(fallback);
}

std::string string_or(const Value& value, std::string_view key, std::string_view fallback) {
    const std::string* text = find_string(value, key);
    return text != nullptr ? *text : std::string(fallback);
}

}  // namespace zarn::json
