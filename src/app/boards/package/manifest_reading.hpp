#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

// How the board package checks read board.json: members looked up by name and visited in byte order.
namespace zarn::app::boards::package::manifest_reading {

inline const json::Value* member(const json::Object& object, std::string_view key) {
    return object.find(key);
}

inline bool is_string(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::string;
}

inline const json::Object* as_object(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::object ? &value->as_object() : nullptr;
}

// The member's text, or the empty text; a view into the manifest.
inline std::string_view text_or_empty(const json::Value* value) {
    return is_string(value) ? std::string_view(value->as_string()) : std::string_view();
}

// The member names of an object in ascending byte order: the order every rule reports in.
std::vector<std::string_view> sorted_names(const json::Object& object);

// ASCII letters, digits, '-', '.' and '_', at least one.
bool is_safe_token(std::string_view text);

// A bounded line: a string whose trimmed text is non-empty, single-line and of at most `limit`
// characters; the trimmed text.
std::optional<std::string> bounded_single_line(const json::Value* value, std::size_t limit);

// Each custom menu id with the option values it declares (texts as written).
using MenuMap = std::map<std::string, std::set<std::string>, std::less<>>;
MenuMap collect_menu_map(const json::Object& manifest);

}  // namespace zarn::app::boards::package::manifest_reading
