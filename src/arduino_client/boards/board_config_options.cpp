/*
 * Reduces the "config_options" array of a board details document to a map from option key to the
 * set of its allowed values. Keys and values pass the same token check, and an entry that fails it
 * is dropped without an error. A document of another shape therefore gives an empty or smaller
 * matrix instead of a failure.
 */
#include "arduino_client/boards/board_config_options.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json/members.hpp"
#include "base/text/utf8.hpp"

namespace zarn::arduino_client::boards {
namespace {

bool is_token_character(char c) {
    return text::is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_';
}

// The trimmed text of a member that is a token text; none otherwise.
std::optional<std::string> token_member(const json::Object& object, std::string_view key) {
    const std::string* found = json::find_string(object, key);
    if (found == nullptr) {
        return std::nullopt;
    }
    // The view points into the text held by the object and is copied on return. Only outer white
    // space is forgiven: " atmega328old " passes as "atmega328old", while "a b" is refused as a
    // whole.
    const std::string_view token = text::trim_white_space(*found);
    // all_of holds for an empty range, so the empty text needs its own test.
    if (token.empty() || !std::ranges::all_of(token, is_token_character)) {
        return std::nullopt;
    }
    return std::string(token);
}

// Adds the element's "value" when it is a token text; anything else adds nothing.
void add_board_option_value(const json::Value& element, std::set<std::string>& values) {
    if (element.kind() != json::Kind::object) {
        return;
    }
    if (auto value = token_member(element.as_object(), "value")) {
        values.insert(std::move(*value));
    }
}

std::set<std::string> option_values(const json::Object& option) {
    std::set<std::string> values;
    const json::Value* list = option.find("values");
    // A "values" member that is absent or no array gives the same empty set as a list without
    // valid values, and the caller keeps the option in both cases.
    if (!list || list->kind() != json::Kind::array) {
        return values;
    }
    for (const json::Value& item : list->as_array()) {
        add_board_option_value(item, values);
    }
    return values;
}

}  // namespace

engine::board_options::BoardOptionMatrix parse_board_config_options(const json::Value& board_details) {
    engine::board_options::BoardOptionMatrix matrix;
    if (board_details.kind() != json::Kind::object) {
        return matrix;
    }
    const json::Value* options = board_details.as_object().find("config_options");
    if (!options || options->kind() != json::Kind::array) {
        return matrix;
    }
    for (const json::Value& element : options->as_array()) {
        if (element.kind() != json::Kind::object) {
            continue;
        }
        if (auto key = token_member(element.as_object(), "option")) {
            matrix.insert_or_assign(std::move(*key), option_values(element.as_object()));
        }
    }
    return matrix;
}

}  // namespace zarn::arduino_client::boards
