/*
 * Validates the hex payloads of source markers. All three checks first decode the payload to UTF-8
 * text and refuse it if that fails. The begin check then parses the text as JSON and tests it
 * member by member, while the other two look only at the text itself.
 */
#include "engine/platform_config/source_markers.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/json/reader.hpp"
#include "base/text/hex.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::platform_config {

namespace {

// Compared byte for byte, so "Setup" is refused.
constexpr std::array<std::string_view, 5> k_sections = {"setup", "loop", "definition", "expression",
                                                        "unknown"};
constexpr std::array<std::string_view, 4> k_confidences = {"exact", "high", "medium", "low"};

bool is_one_of(std::string_view value, auto const& allowed) {
    return std::ranges::find(allowed, value) != allowed.end();
}

// An unknown key is invalid whatever its value, which keeps foreign members out of the object.
bool begin_member_valid(std::string_view key, std::string_view value) {
    if (key == "boundaryId") {
        return !value.empty() && text::trim_white_space(value) == value;
    }
    if (key == "blockId" || key == "blockType") {
        return !value.empty();
    }
    if (key == "section") {
        return is_one_of(value, k_sections);
    }
    if (key == "confidence") {
        return is_one_of(value, k_confidences);
    }
    return false;
}

}  // namespace

bool is_valid_source_begin_payload(std::string_view payload) {
    const auto decoded = text::decode_hex_utf8(payload);
    if (!decoded) {
        return false;
    }
    const auto document = json::parse(*decoded);
    if (!document || document->kind() != json::Kind::object) {
        return false;
    }
    const json::Object& object = document->as_object();
    // The count catches an absent member, which the check of each single member below cannot
    // notice.
    if (object.size() != 5) {
        return false;
    }
    // Five members with five distinct valid keys: each key of the table appears exactly once.
    return std::ranges::all_of(object, [](const json::Member& member) {
        return member.value.kind() == json::Kind::string &&
               begin_member_valid(member.key, member.value.as_string());
    });
}

bool is_valid_source_end_payload(std::string_view payload) {
    const auto decoded = text::decode_hex_utf8(payload);
    // Trimming can only shorten the text, so equal sizes prove that nothing was trimmed.
    return decoded && !decoded->empty() && text::trim_white_space(*decoded).size() == decoded->size();
}

// White space alone is enough here: "20", a single space, passes, but fails as an end payload.
bool is_valid_source_marker_payload(std::string_view payload) {
    const auto decoded = text::decode_hex_utf8(payload);
    return decoded && !decoded->empty();
}

}  // namespace zarn::engine::platform_config
