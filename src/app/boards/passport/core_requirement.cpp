/*
 * Turns the JSON form of an Arduino core requirement into a typed record and normalises its texts
 * on the way. Control runs from parse_arduino_core_requirement down to parse_known_incompatible
 * for each listed incompatibility, and from there to parse_selector_object when the entry is an
 * object. Blank or wrongly typed optional texts count as absent, while contradictions and bad
 * selectors end the parse with an error. Nothing is shared between calls, so the functions can be
 * used in any order.
 */
#include "app/boards/passport/core_requirement.hpp"

#include "base/json/members.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_requirement.hpp"

namespace zarn::app::boards::passport {

namespace {

using records::ArduinoCoreRequirement;
using records::CoreIncompatibleSelector;

// A blank or non-string primary member falls through to the fallback just like a missing one. With
// min_version " " and a range minimum of "3.0.0" the result is "3.0.0". A null fallback object
// means there is no second source.
std::optional<std::string> first_usable(const json::Object& object, std::string_view key,
                                        const json::Object* fallback, std::string_view fallback_key) {
    if (auto text = usable_text(object, key)) {
        return text;
    }
    return fallback != nullptr ? usable_text(*fallback, fallback_key) : std::nullopt;
}

Result<CoreIncompatibleSelector> parse_selector_object(const json::Object& entry) {
    CoreIncompatibleSelector selector;
    selector.reason = usable_text(entry, "reason");
    // This check comes before the selector checks, so an entry that lacks both is reported for its
    // reason.
    if (!selector.reason) {
        return fail("known_incompatible object entries require a concrete reason");
    }
    if (const json::Value* range = entry.find("version_range")) {
        if (range->kind() == json::Kind::string) {
            // Stored as written, spaces included; the check further down only proves that it
            // parses.
            selector.version_range = range->as_string();
        } else if (range->kind() == json::Kind::object) {
            // An unknown key fails the entry instead of being skipped. If
            // {"minimum":"3.0.0","max":"4"} passed, the misspelt bound would vanish and the range
            // would have no upper end.
            for (const json::Member& member : range->as_object()) {
                if (member.key != "minimum" && member.key != "maximum_exclusive") {
                    return fail("known_incompatible.version_range only supports minimum/maximum_exclusive");
                }
            }
            if (const std::string* minimum = json::find_string(*range, "minimum")) {
                selector.minimum = *minimum;
            }
            if (const std::string* maximum = json::find_string(*range, "maximum_exclusive")) {
                selector.maximum_exclusive = *maximum;
            }
        }
    }
    selector.version = usable_text(entry, "version");
    if (!selector.version && !selector.version_range && !selector.minimum && !selector.maximum_exclusive) {
        return fail("known_incompatible object has no version selector");
    }
    // Each selector present must parse, but the parsed forms are dropped and the texts stay as
    // given. "v3.0.1" passes and keeps its 'v', so code comparing it has to normalise it again.
    // "3.0" fails because a complete version is needed.
    const bool valid =
        (!selector.version || parse_core_version(*selector.version)) &&
        (!selector.version_range || text::parse_version_requirement(*selector.version_range)) &&
        (!selector.minimum || parse_core_version(*selector.minimum)) &&
        (!selector.maximum_exclusive || parse_core_version(*selector.maximum_exclusive));
    if (!valid) {
        return fail("known_incompatible contains an invalid SemVer selector");
    }
    return selector;
}

}  // namespace

std::optional<std::string> usable_text(const json::Object& object, std::string_view key) {
    const std::string* text = json::find_string(object, key);
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view trimmed = text::trim_white_space(*text);
    // Copies the trimmed part, so the result does not depend on the JSON object staying alive.
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

std::optional<std::string> parse_core_version(std::string_view text) {
    std::string_view trimmed = text::trim_white_space(text);
    // Strips repeated prefixes too: "vv3.0.7" becomes "3.0.7". Trimming has already happened, so a
    // space after the 'v' stays and makes the text invalid.
    while (trimmed.starts_with('v')) {
        trimmed.remove_prefix(1);
    }
    if (!text::is_semantic_version(trimmed)) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

Result<CoreIncompatibleSelector> parse_known_incompatible(const json::Value& entry) {
    if (entry.kind() == json::Kind::string) {
        const std::string_view trimmed = text::trim_white_space(entry.as_string());
        if (trimmed.empty()) {
            return fail("known_incompatible contains an empty selector");
        }
        CoreIncompatibleSelector selector;
        // Unlike the version of an object entry, this text is not checked as SemVer here. Readers
        // of the selector must allow for a version that does not parse.
        selector.version = std::string(trimmed);
        selector.reason = "Legacy board package incompatibility declaration.";
        return selector;
    }
    if (entry.kind() == json::Kind::object) {
        return parse_selector_object(entry.as_object());
    }
    return fail("known_incompatible entries must be strings or objects");
}

Result<ArduinoCoreRequirement> parse_arduino_core_requirement(const json::Value& value) {
    if (value.kind() != json::Kind::object) {
        return fail("arduino_core must be a JSON object");
    }
    const json::Object& object = value.as_object();
    ArduinoCoreRequirement requirement;
    std::optional<std::string> package = usable_text(object, "package");
    if (!package) {
        return fail("arduino_core.package is required");
    }
    requirement.package = std::move(*package);
    std::optional<std::string> recommended = usable_text(object, "recommended_version");
    std::optional<std::string> legacy = usable_text(object, "version");
    // Compares trimmed text, not version order, so "v3.0.7" and "3.0.7" count as a mismatch. A
    // blank member is already absent here and cannot conflict.
    if (recommended && legacy && *recommended != *legacy) {
        return fail("arduino_core.version and recommended_version must match when both are present");
    }
    requirement.recommended_version = recommended ? std::move(recommended) : std::move(legacy);
    const json::Value* range = object.find("version_range");
    // version_range comes in two shapes. An object supplies fallback bounds through this pointer
    // into the caller's value; a string is stored whole further down.
    const json::Object* range_object =
        range != nullptr && range->kind() == json::Kind::object ? &range->as_object() : nullptr;
    // The direct member wins over the range: min_version "2.0.0" with a range minimum of "3.0.0"
    // gives "2.0.0".
    requirement.min_version = first_usable(object, "min_version", range_object, "minimum");
    requirement.maximum_exclusive =
        first_usable(object, "maximum_exclusive", range_object, "maximum_exclusive");
    if (const json::Value* entries = object.find("known_incompatible");
        entries != nullptr && entries->kind() == json::Kind::array) {
        for (const json::Value& entry : entries->as_array()) {
            // One bad element fails the whole requirement, so a declared incompatibility is not
            // dropped silently. A known_incompatible that is no array is ignored.
            requirement.known_incompatible.push_back(ZARN_TRY(parse_known_incompatible(entry)));
        }
    }
    if (const std::string* version_range = json::find_string(object, "version_range")) {
        requirement.version_range = *version_range;
    }
    requirement.max_version = usable_text(object, "max_version");
    if (const json::Value* tested = object.find("tested_versions");
        tested != nullptr && tested->kind() == json::Kind::array) {
        // Lenient, unlike the list above: ["3.0.7", 5, " ", "3.0.7"] yields "3.0.7" twice, since
        // duplicates are kept.
        for (const json::Value& entry : tested->as_array()) {
            if (entry.kind() != json::Kind::string) {
                continue;
            }
            if (const std::string_view trimmed = text::trim_white_space(entry.as_string());
                !trimmed.empty()) {
                requirement.tested_versions.emplace_back(trimmed);
            }
        }
    }
    // The same object serves as its own fallback, so index_url takes precedence over
    // platform_index_url.
    requirement.index_url = first_usable(object, "index_url", &object, "platform_index_url");
    return requirement;
}

}  // namespace zarn::app::boards::passport
