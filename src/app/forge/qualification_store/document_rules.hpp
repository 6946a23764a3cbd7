#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/forge/qualification_store/store_files.hpp"
#include "base/json/value.hpp"

namespace zarn::app::forge {

// How the qualification documents are read: texts are trimmed before comparing, a digest trims to
// 64 lower-case hex digits, an integer is a non-negative JSON integer (never a float).

bool text_member_is(const json::Value& object, std::string_view name, std::string_view expected);
std::optional<std::string> digest_member(const json::Value& object, std::string_view name);
std::optional<std::uint64_t> integer_member(const json::Value& object, std::string_view name);
bool bool_member_is(const json::Value& object, std::string_view name, bool expected);
bool is_digest_value(const json::Value& value);

// Absent from both, or present in both with equal values.
bool documents_agree(const json::Value& a, const json::Value& b, std::string_view name);

}  // namespace zarn::app::forge
