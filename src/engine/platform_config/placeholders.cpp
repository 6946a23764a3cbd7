/*
 * Expands placeholders inside a property map, in place. Each pass takes a snapshot of the values
 * that hold a "{" and rewrites them one by one against the live map, so a value changed early in a
 * pass is already seen by later ones. The passes end when one changes nothing or the limit is
 * reached.
 */
#include "engine/platform_config/placeholders.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <unicode/uchar.h>

#include "base/text/utf8.hpp"

namespace zarn::engine::platform_config {

namespace {

// Cycles of three or more names escape the direct-cycle check and may grow on each pass, so the
// count has to be bounded.
constexpr int k_max_expansion_passes = 25;

// Word characters (letters, marks, digits, connector punctuation), "-" and ".".
bool is_name_character(char32_t c) {
    if (c == '-' || c == '.') {
        return true;
    }
    const auto code_point = static_cast<UChar32>(c);
    // The mask has one bit for the character's general category, so a single AND tests marks,
    // decimal digits and connectors such as "_".
    const std::int32_t category_mask = U_GET_GC_MASK(code_point);
    return u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC) ||
           (category_mask & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 ||
           u_hasBinaryProperty(code_point, UCHAR_JOIN_CONTROL);
}

// Length of the name starting at `offset` (up to, not including, a closing "}"); 0 when no
// placeholder starts there.
std::size_t placeholder_name_length(std::string_view value, std::size_t offset) {
    std::size_t position = offset;
    while (position < value.size() && value[position] != '}') {
        const text::Utf8Step step = text::decode_utf8(value, position);
        if (!step.valid || !is_name_character(step.code_point)) {
            return 0;
        }
        position += step.length;
    }
    return position < value.size() ? position - offset : 0;
}

std::string expand_value(const PlatformPropertyMap& properties, const std::string& own_key,
                         const std::string& value) {
    std::string result;
    const std::string self_reference = "{" + own_key + "}";
    std::size_t position = 0;
    while (position < value.size()) {
        const std::size_t open = value.find('{', position);
        if (open == std::string::npos) {
            break;
        }
        const std::size_t length = placeholder_name_length(value, open + 1);
        if (length == 0) {
            // Only the brace is copied and the scan resumes right after it, so "{{b}}" with b=1
            // becomes "{1}".
            result.append(value, position, open + 1 - position);
            position = open + 1;
            continue;
        }
        const std::string name = value.substr(open + 1, length);
        const auto found = name == own_key ? properties.end() : properties.find(name);
        result.append(value, position, open - position);
        // With a={b} and b={a}, the value of b names a again, so a keeps "{b}" instead of swapping
        // forever.
        if (found == properties.end() || found->second.find(self_reference) != std::string::npos) {
            result.append(value, open, length + 2);
        } else {
            result += found->second;
        }
        position = open + length + 2;
    }
    result.append(value, position);
    return result;
}

}  // namespace

void expand_property_placeholders(PlatformPropertyMap& properties) {
    for (int pass = 0; pass < k_max_expansion_passes; ++pass) {
        std::vector<std::pair<std::string, std::string>> snapshot;
        for (const auto& [key, value] : properties) {
            if (value.find('{') != std::string::npos) {
                snapshot.emplace_back(key, value);
            }
        }
        bool changed = false;
        for (const auto& [key, value] : snapshot) {
            std::string expanded = expand_value(properties, key, value);
            if (expanded != value) {
                // The key already exists, so this never inserts. Each key is written only on its
                // own turn, so its snapshot value was still current.
                properties[key] = std::move(expanded);
                changed = true;
            }
        }
        if (!changed) {
            return;
        }
    }
}

}  // namespace zarn::engine::platform_config
