#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/records/board_passport.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "base/text/version_order.hpp"

namespace zarn::app::boards::passport {

// The member's text trimmed, when it is a string with something left after trimming.
std::optional<std::string> usable_text(const json::Object& object, std::string_view key);

// A core version text trimmed and without its leading lower-case 'v's, when the rest is a complete
// Semantic Version; none otherwise. Compare two with `text::compare_versions`.
std::optional<std::string> parse_core_version(std::string_view text);

// The `arduino_core` member of a board.json (or a requirement built by a caller) as a record: legacy
// names folded in, texts trimmed, incompatibility selectors validated. Pure.
Result<records::ArduinoCoreRequirement> parse_arduino_core_requirement(const json::Value& value);

// One element of `known_incompatible`: a legacy string or an object with a reason and a selector.
Result<records::CoreIncompatibleSelector> parse_known_incompatible(const json::Value& entry);

}  // namespace zarn::app::boards::passport
