#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zarn::app::ai {

// Lenient reading of the services' and the UI's documents, whose members may be missing or of any type.

// The member of an object, or null when the value is no object or has no such member.
inline const json::Value& member(const json::Value& value, std::string_view key) {
    static const json::Value k_null;
    if (value.kind() != json::Kind::object) {
        return k_null;
    }
    const json::Value* found = value.as_object().find(key);
    return found != nullptr ? *found : k_null;
}

inline bool has(const json::Value& value, std::string_view key) {
    return value.kind() == json::Kind::object && value.as_object().find(key) != nullptr;
}

inline bool is_text(const json::Value& value) {
    return value.kind() == json::Kind::string;
}

inline bool is_text(const json::Value& value, std::string_view text) {
    return is_text(value) && value.as_string() == text;
}

inline std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
    return value.kind() == json::Kind::u64 ? std::optional<std::uint64_t>(value.as_u64()) : std::nullopt;
}

}  // namespace zarn::app::ai
