/*
 * Reads single members out of parsed JSON documents under strict rules on kind and form. A member
 * that is missing or of another kind gives false or nothing instead of an error, so callers can
 * chain these checks and treat each failure as a mismatch.
 */
#include "app/forge/qualification_store/document_rules.hpp"

#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::forge {

bool text_member_is(const json::Value& object, std::string_view name, std::string_view expected) {
    return json_trimmed_view(object, name) == expected;
}

bool is_digest_value(const json::Value& value) {
    return value.kind() == json::Kind::string &&
           hash::is_sha256_hex(text::trim_white_space(value.as_string()));
}

// The result is a trimmed copy, so it stays valid after the document is gone.
std::optional<std::string> digest_member(const json::Value& object, std::string_view name) {
    const json::Value* member = json_member(object, name);
    if (member == nullptr || !is_digest_value(*member)) {
        return std::nullopt;
    }
    return std::string(text::trim_white_space(member->as_string()));
}

std::optional<std::uint64_t> integer_member(const json::Value& object, std::string_view name) {
    const json::Value* member = json_member(object, name);
    // The kind is checked before the value is taken, so a number written as text is not converted.
    return member != nullptr && member->kind() == json::Kind::u64 ? std::optional(member->as_u64())
                                                                  : std::nullopt;
}

bool bool_member_is(const json::Value& object, std::string_view name, bool expected) {
    const json::Value* member = json_member(object, name);
    return member != nullptr && member->kind() == json::Kind::boolean && member->as_bool() == expected;
}

// A member present on one side alone counts as a disagreement, even if its value is null.
bool documents_agree(const json::Value& a, const json::Value& b, std::string_view name) {
    const json::Value* left = json_member(a, name);
    const json::Value* right = json_member(b, name);
    return left == nullptr ? right == nullptr : right != nullptr && *left == *right;
}

}  // namespace zarn::app::forge
