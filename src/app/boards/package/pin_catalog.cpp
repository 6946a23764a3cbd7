// The pin catalogue findings of a board package: every pin a bounded label and a unique value, and
// the detailed metadata (aliases, capabilities, risks, reservations, connector, provenance) well formed.

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/boards/package/board_quality_report.hpp"
#include "app/boards/package/manifest_reading.hpp"
#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/json/reader.hpp"
#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::boards::package {
namespace {

using manifest_reading::as_object;
using manifest_reading::bounded_single_line;
using manifest_reading::is_safe_token;
using manifest_reading::is_string;
using manifest_reading::member;
using manifest_reading::MenuMap;
using manifest_reading::sorted_names;
using records::PackageQualityReport;

// Going over this limit adds a message but does not stop the checks. The message text in
// check_catalogue spells the number out, so the two must change together.
constexpr std::size_t k_max_pins = 512;
// Applies to the catalogue and the metadata messages separately, so a report can carry up to eight
// of each.
constexpr std::size_t k_max_messages = 8;

// Compares the text as written, with no trimming or case folding. A missing or non-string value is
// false, so callers test an optional member for presence first, while a required one needs no
// extra test.
bool is_one_of(const json::Value* value, std::initializer_list<std::string_view> words) {
    return is_string(value) && std::ranges::find(words, value->as_string()) != words.end();
}

bool is_pin_value_form(std::string_view value) {
    // The reserved word has the form of an ordinary identifier and would pass the rule below, so
    // it is turned away by name. The empty text must go here as well: all_of holds for it, and
    // front() would then be called on nothing.
    if (value.size() > 128 || value == "__ZARN_PIN_UNDECLARED__" || value.empty()) {
        return false;
    }
    // Digits must be written the one canonical way, so that two spellings of a number cannot pass
    // as different pins: "0" and "13" are accepted, "07" and "00" are not.
    if (std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        return value == "0" || value.front() != '0';
    }
    const auto identifier_char = [](char c) { return text::is_ascii_alphanumeric(c) || c == '_'; };
    // The first character may not be a digit, so "GPIO5" and "_led" pass while "5V" and "-1" fail.
    // The second test also covers the first character and keeps it ASCII.
    return (std::isalpha(static_cast<unsigned char>(value.front())) != 0 || value.front() == '_') &&
           std::ranges::all_of(value, identifier_char);
}

// Stricter than is_safe_token: at most 64 bytes, starting with a letter and without capitals.
// "i2c.sda" passes; "I2C" and "1wire" do not.
bool is_lowercase_token(std::string_view text) {
    return !text.empty() && text.size() <= 64 && text.front() >= 'a' && text.front() <= 'z' &&
           std::ranges::all_of(text, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
           });
}

// The trimmed entries of a bounded unique list, or why the value is none.
std::expected<std::vector<std::string>, std::string> bounded_unique_text_list(const json::Value* value,
                                                                              std::size_t max_entries,
                                                                              std::size_t max_chars,
                                                                              bool token_rule) {
    // Each failure text is the tail of a sentence. The caller puts the member's path in front, as
    // in "pins[3].aliases must be an array."
    if (value == nullptr || value->kind() != json::Kind::array) {
        return std::unexpected("must be an array.");
    }
    const json::Array& items = value->as_array();
    if (items.empty() || items.size() > max_entries) {
        return std::unexpected(fmt::format("must contain between 1 and {} entries.", max_entries));
    }
    std::vector<std::string> entries;
    std::set<std::string> seen;
    // Stops at the first bad entry, so a list adds at most one message whatever its length.
    for (const json::Value& item : items) {
        const auto line = bounded_single_line(&item, max_chars);
        if (!line) {
            return std::unexpected(
                fmt::format("contains an empty, multiline or over-{}-character entry.", max_chars));
        }
        if (token_rule && !is_lowercase_token(*line)) {
            return std::unexpected(fmt::format("contains invalid identifier '{}'.", *line));
        }
        // Duplicates are found after trimming and lower-casing, so "SDA" and " sda " collide. The
        // returned entry is trimmed but keeps its own case.
        if (!seen.insert(text::to_unicode_lowercase(*line)).second) {
            return std::unexpected(fmt::format("contains duplicate entry '{}'.", *line));
        }
        entries.push_back(*line);
    }
    return entries;
}

// Shortest decimal form of a JSON number, without exponent: 12 for 12 and 12.0.
std::string position_text(const json::Value& value) {
    if (value.kind() == json::Kind::u64) {
        return std::to_string(value.as_u64());
    }
    if (value.kind() == json::Kind::i64) {
        return std::to_string(value.as_i64());
    }
    return fmt::format("{}", value.as_f64());
}

// Needed before number_of and position_text, whose last branch takes whatever is not an integer
// kind as a double.
bool is_number(const json::Value* value) {
    return value != nullptr && (value->kind() == json::Kind::u64 || value->kind() == json::Kind::i64 ||
                                value->kind() == json::Kind::f64);
}

// Large integers may lose precision as a double, which does not matter for the comparison with 0
// and 10000.
double number_of(const json::Value& value) {
    return value.kind() == json::Kind::u64   ? static_cast<double>(value.as_u64())
           : value.kind() == json::Kind::i64 ? static_cast<double>(value.as_i64())
                                             : value.as_f64();
}

// Only looks for names that do not belong, so an empty object passes; required members need checks
// of their own.
bool has_only(const json::Object& object, std::initializer_list<std::string_view> names) {
    return std::ranges::all_of(
        object, [&](const auto& entry) { return std::ranges::find(names, entry.key) != names.end(); });
}

// One run of the catalogue checks: the findings of both passes and the counters of the summary.
class PinCatalogRun {
public:
    // Holds a reference to the pins, so the manifest that owns the array must outlive the run.
    // Values, messages and counters pile up and are never reset, so a run serves one catalogue:
    // check_catalogue, then check_metadata, then report.
    PinCatalogRun(const json::Array& pins, MenuMap menus) : m_pins(pins), m_menus(std::move(menus)) {}

    // Handles labels, values and field names, and records the valid values in m_values. It has to
    // finish for the whole array before the metadata pass, so that an alias of pin 0 can be
    // compared with the value of pin 9.
    void check_catalogue() {
        // These are the eight detailed members listed in check_pin plus label and value. A new
        // detailed field has to be entered in both lists, or it is reported as unsupported here or
        // not counted there.
        static constexpr std::array<std::string_view, 10> k_members{
            "aliases",     "capabilities", "connector", "evidence", "label",
            "reserved_by", "risks",        "sharing",   "source",   "value"};
        if (m_pins.size() > k_max_pins) {
            add(m_catalogue,
                fmt::format("pins contains {} entries; the safety limit is 512.", m_pins.size()));
        }
        for (std::size_t i = 0; i < m_pins.size(); ++i) {
            const json::Object* pin = as_object(&m_pins[i]);
            // An entry that is no object gets this one message and the metadata pass skips it, but
            // it still counts in the totals of the report.
            if (pin == nullptr) {
                add(m_catalogue, fmt::format("pins[{}] must be an object.", i));
                continue;
            }
            // Visits the names in byte order, so the messages do not depend on how the manifest
            // orders its members.
            for (const std::string_view name : sorted_names(*pin)) {
                if (std::ranges::find(k_members, name) == k_members.end()) {
                    add(m_catalogue, fmt::format("pins[{}] contains unsupported field '{}'.", i, name));
                }
            }
            if (!bounded_single_line(member(*pin, "label"), 128)) {
                add(m_catalogue,
                    fmt::format("pins[{}].label must be a non-empty line up to 128 characters.", i));
            }
            const auto value = bounded_single_line(member(*pin, "value"), 128);
            if (!value) {
                add(m_catalogue,
                    fmt::format("pins[{}].value must be a non-empty line up to 128 characters.", i));
            } else if (!is_pin_value_form(*value)) {
                // A value that fails its form is not entered in m_values, so it cannot cause
                // duplicate or alias conflicts later.
                add(m_catalogue,
                    fmt::format("pins[{}].value must be a non-negative canonical decimal integer or "
                                "one C/C++ identifier.",
                                i));
            } else if (const auto [slot, fresh] = m_values.try_emplace(text::to_unicode_lowercase(*value), i);
                       !fresh) {
                add(m_catalogue, fmt::format("pins[{}].value duplicates pins[{}].value (case-insensitive).",
                                             i, slot->second));
                // Moves the record on to the latest pin, so each message names the nearest earlier
                // holder. If pins 0, 3 and 5 share "D1", the messages are 3 against 0 and then 5
                // against 3.
                slot->second = i;
            }
        }
    }

    void check_metadata() {
        for (std::size_t i = 0; i < m_pins.size(); ++i) {
            if (const json::Object* pin = as_object(&m_pins[i])) {
                check_pin(i, *pin);
            }
        }
    }

    // Turns the collected state into checks and changes none of it. There is one catalogue result
    // and one metadata result, followed by up to three warnings. Called before both passes it
    // would describe an unchecked catalogue.
    void report(PackageQualityReport& report) const {
        const std::size_t count = m_pins.size();
        if (m_catalogue.empty()) {
            quality::push_quality_check_owned(report, "pin-catalog", "passed",
                                              fmt::format("{} unique pins are declared.", count));
        } else {
            quality::push_quality_check_owned(
                report, "invalid-pin-catalog", "error",
                "Every pin requires a bounded label, a unique bounded value and only "
                "standard fields. " +
                    joined(m_catalogue));
        }
        // Errors take precedence over the count of detailed pins: one malformed member replaces
        // the passed line. The warning about label/value pairs appears only when there are no
        // errors and no pin has a detailed member.
        if (!m_metadata.empty()) {
            quality::push_quality_check_owned(
                report, "invalid-pin-metadata", "error",
                "Declared detailed pin metadata is malformed. " + joined(m_metadata));
        } else if (m_detailed > 0) {
            quality::push_quality_check_owned(
                report, "detailed-pin-metadata", "passed",
                fmt::format(
                    "{}/{} pins declare structured capability, risk, connector or provenance metadata.",
                    m_detailed, count));
        } else {
            quality::push_quality_check(
                report, "missing-detailed-pin-metadata", "warning",
                "This legacy pin catalog has label/value pairs only. Import remains allowed, "
                "but capability and risk analysis cannot be considered complete.");
        }
        // `count` is the length of the array, so entries that are no objects, and pins whose list
        // was rejected, count as lacking capabilities. With 3 pins and 2 accepted lists the text
        // says 2/3.
        if (m_capabilities < count) {
            quality::push_quality_check_owned(
                report, "incomplete-pin-capabilities", "warning",
                fmt::format("Only {}/{} pins declare a non-empty capabilities list; "
                            "missing capabilities are treated as unknown, never inferred.",
                            m_capabilities, count));
        }
        // Independent of the metadata result, so a catalogue can have an error there and still get
        // this warning.
        if (m_provenance < count) {
            quality::push_quality_check_owned(
                report, "incomplete-pin-provenance", "warning",
                fmt::format("Only {}/{} pins declare source or evidence metadata; missing provenance lowers "
                            "confidence but does not block legacy packages.",
                            m_provenance, count));
        }
        if (m_reserved_without_risk > 0) {
            quality::push_quality_check_owned(
                report, "reserved-pin-without-risk", "warning",
                fmt::format(
                    "{} reserved pin(s) do not declare a structured risk severity; they remain reserved but "
                    "cannot produce a precise role-aware diagnostic.",
                    m_reserved_without_risk));
        }
    }

private:
    // Messages past the eighth are dropped, but they still count as produced.
    void add(std::vector<std::string>& messages, std::string message) {
        // Counts before the cap is tested. check_evidence and check_risks compare this number to
        // learn whether their own calls complained, which the size of a full list could not tell
        // them.
        ++m_produced;
        if (messages.size() < k_max_messages) {
            messages.push_back(std::move(message));
        }
    }

    static std::string joined(const std::vector<std::string>& messages) {
        std::string text;
        for (const std::string& message : messages) {
            text += (text.empty() ? "" : " ") + message;
        }
        return text;
    }

    void check_pin(std::size_t i, const json::Object& pin) {
        // The presence of a single one of these members makes the pin detailed, and it counts once
        // however many it has. A malformed member counts too; its error is reported separately.
        static constexpr std::array<std::string_view, 8> k_detailed{
            "aliases", "capabilities", "risks", "reserved_by", "sharing", "connector", "source", "evidence"};
        if (std::ranges::any_of(k_detailed,
                                [&](std::string_view key) { return member(pin, key) != nullptr; })) {
            ++m_detailed;
        }
        // The order of the calls from here on is the order of the messages, and so decides which
        // ones fit under the cap of eight.
        check_aliases(i, member(pin, "aliases"));
        if (const json::Value* capabilities = member(pin, "capabilities")) {
            // Entries must be lowercase tokens. Only a list that passes as a whole is counted, so
            // one bad entry makes the pin's capabilities incomplete.
            if (auto listed = bounded_unique_text_list(capabilities, 64, 64, true)) {
                ++m_capabilities;
            } else {
                add(m_metadata, fmt::format("pins[{}].capabilities {}", i, listed.error()));
            }
        }
        if (const json::Value* sharing = member(pin, "sharing");
            sharing != nullptr && !is_one_of(sharing, {"exclusive", "shared", "board-defined"})) {
            add(m_metadata, fmt::format("pins[{}].sharing must be exclusive, shared or board-defined.", i));
        }
        const json::Value* reserved = member(pin, "reserved_by");
        // Accepts a single line or a list. The list is tried only when the line fails, and its own
        // reason is dropped in favour of one message covering both forms.
        if (reserved != nullptr && !bounded_single_line(reserved, 128) &&
            !bounded_unique_text_list(reserved, 32, 128, false)) {
            add(m_metadata,
                fmt::format("pins[{}].reserved_by must be a non-empty line or a unique non-empty string "
                            "array (up to 32 entries and 128 characters each).",
                            i));
        }
        check_connector(i, member(pin, "connector"));
        if (const json::Value* source = member(pin, "source");
            source != nullptr && !bounded_single_line(source, 256)) {
            add(m_metadata, fmt::format("pins[{}].source must be a non-empty line up to 256 characters.", i));
        }
        // Called on its own line so that it runs for each pin. Placed inside the condition below,
        // it would be skipped whenever the source is valid, and its messages would be lost.
        const bool clean_evidence = check_evidence(i, member(pin, "evidence"));
        // Either kind of provenance is enough. The presence test is needed because check_evidence
        // also answers true when there is no evidence, so a pin with neither must not count.
        if (bounded_single_line(member(pin, "source"), 256) ||
            (member(pin, "evidence") != nullptr && clean_evidence)) {
            ++m_provenance;
        }
        const bool clean_risks = check_risks(i, member(pin, "risks"));
        // A missing risk list is not clean, so a reserved pin without risks counts here, as does
        // one whose risks have an error. Whether reserved_by itself is well formed plays no part.
        if (reserved != nullptr && !clean_risks) {
            ++m_reserved_without_risk;
        }
    }

    void check_aliases(std::size_t i, const json::Value* aliases) {
        if (aliases == nullptr) {
            return;
        }
        // A list that fails is dropped whole: none of its aliases enter m_values, so they cannot
        // conflict with other pins.
        auto listed = bounded_unique_text_list(aliases, 32, 128, false);
        if (!listed) {
            add(m_metadata, fmt::format("pins[{}].aliases {}", i, listed.error()));
            return;
        }
        for (const std::string& alias : *listed) {
            // Values and aliases share one map across the catalogue, so an alias may repeat
            // neither another pin's value or alias nor its own pin's value. With value "A0" on pin
            // 2, alias "a0" conflicts on any pin, including pin 2.
            if (const auto [slot, fresh] = m_values.try_emplace(text::to_unicode_lowercase(alias), i);
                !fresh) {
                add(m_metadata, fmt::format("pins[{}] alias '{}' conflicts with pin {} value or alias.", i,
                                            alias, slot->second));
                slot->second = i;
            }
        }
    }

    void check_connector(std::size_t i, const json::Value* value) {
        if (value == nullptr) {
            return;
        }
        const json::Object* connector = as_object(value);
        if (connector == nullptr) {
            add(m_metadata, fmt::format("pins[{}].connector must be an object.", i));
            return;
        }
        if (!has_only(*connector, {"id", "side", "position"})) {
            add(m_metadata, fmt::format("pins[{}].connector contains an unsupported field.", i));
        }
        // The id is required: when it is missing, the result is none and falls under the same
        // message as an invalid one.
        const auto id = bounded_single_line(member(*connector, "id"), 128);
        if (!id || !quality::is_valid_package_identifier(*id, false)) {
            add(m_metadata, fmt::format("pins[{}].connector.id must be a safe identifier.", i));
        }
        const json::Value* side = member(*connector, "side");
        // The side is required too, since is_one_of is false for a missing member. The position
        // below is optional.
        if (!is_one_of(side, {"left", "right", "top", "bottom"})) {
            add(m_metadata, fmt::format("pins[{}].connector.side must be left, right, top or bottom.", i));
        }
        const json::Value* position = member(*connector, "position");
        if (position != nullptr &&
            (!is_number(position) || number_of(*position) < 0 || number_of(*position) > 10000)) {
            add(m_metadata, fmt::format("pins[{}].connector.position must be between 0 and 10000.", i));
        }
        // Without a position two pins may share an id and side unreported. The identity is built
        // even when another check failed; a side that is no text enters as empty.
        if (id && is_number(position)) {
            // Only the id is lower-cased. "J1" and "j1" at side left, position 3 both give
            // "j1|left|3", so the second is reported.
            const std::string identity =
                fmt::format("{}|{}|{}", text::to_unicode_lowercase(*id),
                            manifest_reading::text_or_empty(side), position_text(*position));
            // The set spans all pins of the run, unlike the evidence keys and risk codes, which
            // start afresh for each pin.
            if (!m_connectors.insert(identity).second) {
                add(m_metadata,
                    fmt::format("pins[{}].connector duplicates another connector id/side/position.", i));
            }
        }
    }

    // Whether the evidence list produced no message.
    bool check_evidence(std::size_t i, const json::Value* value) {
        // Missing evidence is no fault, so the answer is true; the caller tests for presence
        // itself.
        if (value == nullptr) {
            return true;
        }
        // Compares the running count, not the size of m_metadata. With eight messages already
        // kept, a ninth from here leaves the size at 8 but still moves the count.
        const std::size_t before = m_produced;
        if (value->kind() != json::Kind::array) {
            add(m_metadata, fmt::format("pins[{}].evidence must be an array.", i));
        } else if (value->as_array().empty() || value->as_array().size() > 16) {
            add(m_metadata, fmt::format("pins[{}].evidence must contain between 1 and 16 entries.", i));
        } else {
            std::set<std::string> keys;
            const json::Array& entries = value->as_array();
            for (std::size_t e = 0; e < entries.size(); ++e) {
                check_evidence_entry(i, e, entries[e], keys);
            }
        }
        return m_produced == before;
    }

    void check_evidence_entry(std::size_t i, std::size_t e, const json::Value& value,
                              std::set<std::string>& keys) {
        const json::Object* entry = as_object(&value);
        if (entry == nullptr) {
            add(m_metadata, fmt::format("pins[{}].evidence[{}] must be an object.", i, e));
            return;
        }
        // From here the checks do not stop at the first fault, so one entry can add several
        // messages.
        if (!has_only(*entry, {"kind", "reference", "locator", "sha256"})) {
            add(m_metadata, fmt::format("pins[{}].evidence[{}] contains an unsupported field.", i, e));
        }
        if (!is_one_of(member(*entry, "kind"),
                       {"datasheet", "schematic", "board-definition", "publisher-test", "other"})) {
            add(m_metadata, fmt::format("pins[{}].evidence[{}].kind is not recognized.", i, e));
        }
        const auto reference = bounded_single_line(member(*entry, "reference"), 1000);
        if (!reference) {
            add(m_metadata,
                fmt::format("pins[{}].evidence[{}].reference is required and limited to 1000 characters.", i,
                            e));
        }
        if (const json::Value* locator = member(*entry, "locator");
            locator != nullptr && !bounded_single_line(locator, 256)) {
            add(m_metadata, fmt::format("pins[{}].evidence[{}].locator is invalid.", i, e));
        }
        const json::Value* sha256 = member(*entry, "sha256");
        if (sha256 != nullptr && !(is_string(sha256) && sha256->as_string().size() == 64 &&
                                   std::ranges::all_of(sha256->as_string(), [](char c) {
                                       // Converts to unsigned char first, because isxdigit is
                                       // undefined for a negative char, which a non-ASCII byte may
                                       // be.
                                       return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                                   }))) {
            add(m_metadata,
                fmt::format("pins[{}].evidence[{}].sha256 must contain 64 hexadecimal characters.", i, e));
        }
        // Built even from faulty members: an unusable reference counts as empty text, so two
        // otherwise equal entries without one are also reported as duplicates. The reference is
        // trimmed, while the other three are taken as written.
        const std::string key =
            fmt::format("{}|{}|{}|{}", manifest_reading::text_or_empty(member(*entry, "kind")),
                        reference.value_or(""), manifest_reading::text_or_empty(member(*entry, "locator")),
                        manifest_reading::text_or_empty(sha256));
        if (!keys.insert(key).second) {
            add(m_metadata, fmt::format("pins[{}].evidence contains a duplicate entry at index {}.", i, e));
        }
    }

    // Whether the risk list is present with 1 to 64 entries that produced no message.
    bool check_risks(std::size_t i, const json::Value* value) {
        // The opposite of check_evidence: a missing list answers false, because the caller wants
        // to know whether usable risks exist.
        if (value == nullptr) {
            return false;
        }
        const std::size_t before = m_produced;
        if (value->kind() != json::Kind::array) {
            add(m_metadata, fmt::format("pins[{}].risks must be an array.", i));
            return false;
        }
        const json::Array& risks = value->as_array();
        if (risks.empty() || risks.size() > 64) {
            add(m_metadata, fmt::format("pins[{}].risks must contain between 1 and 64 entries.", i));
            return false;
        }
        std::set<std::string> codes;
        for (std::size_t r = 0; r < risks.size(); ++r) {
            check_risk(i, r, risks[r], codes);
        }
        // True only if none of the entries added a message, including those dropped past the cap.
        return m_produced == before;
    }

    void check_risk(std::size_t i, std::size_t r, const json::Value& value, std::set<std::string>& codes) {
        const json::Object* risk = as_object(&value);
        if (risk == nullptr) {
            add(m_metadata, fmt::format("pins[{}].risks[{}] must be an object.", i, r));
            return;
        }
        if (!has_only(*risk, {"code", "severity", "title", "detail", "roles", "when"})) {
            add(m_metadata, fmt::format("pins[{}].risks[{}] contains an unsupported field.", i, r));
        }
        const json::Value* code = member(*risk, "code");
        // The code is tested as written, without trimming. An invalid one is not entered in
        // `codes`, so repeating it gives the identifier message again, not a duplicate one.
        if (!is_string(code) || !is_lowercase_token(code->as_string())) {
            add(m_metadata, fmt::format("pins[{}].risks[{}].code must be a lowercase identifier.", i, r));
        } else if (!codes.insert(code->as_string()).second) {
            add(m_metadata,
                fmt::format("pins[{}].risks contains duplicate code '{}'.", i, code->as_string()));
        }
        if (!is_one_of(member(*risk, "severity"), {"blocker", "warning", "notice"})) {
            add(m_metadata,
                fmt::format("pins[{}].risks[{}].severity must be blocker, warning or notice.", i, r));
        }
        if (!bounded_single_line(member(*risk, "title"), 160)) {
            add(m_metadata,
                fmt::format("pins[{}].risks[{}].title is required and limited to 160 characters.", i, r));
        }
        // Not checked with bounded_single_line because a detail may run over several lines. The
        // limit still counts characters, not bytes, after trimming.
        if (const json::Value* detail = member(*risk, "detail");
            detail != nullptr &&
            !(is_string(detail) && !text::trim_white_space(detail->as_string()).empty() &&
              std::ranges::count_if(text::trim_white_space(detail->as_string()),
                                    [](char c) { return !text::is_utf8_continuation(c); }) <= 1000)) {
            add(m_metadata,
                fmt::format("pins[{}].risks[{}].detail is empty or exceeds 1000 characters.", i, r));
        }
        if (const json::Value* roles = member(*risk, "roles")) {
            if (auto listed = bounded_unique_text_list(roles, 32, 64, true); !listed) {
                add(m_metadata, fmt::format("pins[{}].risks[{}].roles {}", i, r, listed.error()));
            }
        }
        if (const json::Value* when = member(*risk, "when")) {
            check_risk_condition(i, r, *when);
        }
    }

    void check_risk_condition(std::size_t i, std::size_t r, const json::Value& value) {
        const json::Object* when = as_object(&value);
        if (when == nullptr) {
            add(m_metadata, fmt::format("pins[{}].risks[{}].when must be an object.", i, r));
            return;
        }
        // An unsupported field ends the check, so the options and features beside it are not
        // examined.
        if (!has_only(*when, {"options", "features"})) {
            add(m_metadata, fmt::format("pins[{}].risks[{}].when contains an unsupported field.", i, r));
            return;
        }
        const json::Value* features = member(*when, "features");
        if (features != nullptr && features->kind() != json::Kind::array) {
            add(m_metadata, fmt::format("pins[{}].risks[{}].when.features must be an array.", i, r));
            // Treats a features value of the wrong kind as absent from here on. {"features": 1}
            // therefore gives two messages: it must be an array, and the condition has neither
            // options nor features.
            features = nullptr;
        }
        const json::Value* options = member(*when, "options");
        // Options that are no object pass this test when a features array is present;
        // check_condition_options then reports them.
        if (as_object(options) == nullptr && features == nullptr) {
            add(m_metadata, fmt::format("pins[{}].risks[{}].when must contain options or features.", i, r));
            return;
        }
        if (options != nullptr) {
            check_condition_options(i, r, *options);
        }
        if (features != nullptr) {
            const json::Array& list = features->as_array();
            if (list.empty() || list.size() > 16) {
                add(m_metadata,
                    fmt::format("pins[{}].risks[{}].when.features must contain between 1 and 16 features.", i,
                                r));
            }
            bool wifi = false;
            for (const json::Value& feature : list) {
                if (!is_string(&feature)) {
                    add(m_metadata,
                        fmt::format("pins[{}].risks[{}].when.features must contain only identifiers.", i, r));
                } else if (feature.as_string() != "wifi" || std::exchange(wifi, true)) {
                    // Only the exact text "wifi" is accepted, and only once. The exchange returns
                    // the old flag while setting it, so the first "wifi" sees false and passes and
                    // the second sees true and is reported. Other texts never reach the flag.
                    add(m_metadata,
                        fmt::format("pins[{}].risks[{}].when.features entry '{}' is duplicate, unsafe or "
                                    "unsupported.",
                                    i, r, feature.as_string()));
                }
            }
        }
    }

    void check_condition_options(std::size_t i, std::size_t r, const json::Value& value) {
        const json::Object* options = as_object(&value);
        if (options == nullptr) {
            add(m_metadata, fmt::format("pins[{}].risks[{}].when.options must be a non-empty object.", i, r));
            return;
        }
        // A wrong number of menus is reported, but the ones present are still checked.
        if (options->empty() || options->size() > 16) {
            add(m_metadata,
                fmt::format("pins[{}].risks[{}].when.options must contain between 1 and 16 menus.", i, r));
        }
        for (const std::string_view menu_id : sorted_names(*options)) {
            // Looks the menu up with its exact id. An unknown one is skipped after the message, as
            // there are no declared values to compare with.
            const auto menu = m_menus.find(menu_id);
            if (menu == m_menus.end()) {
                add(m_metadata, fmt::format("pins[{}].risks[{}].when references unknown custom menu '{}'.", i,
                                            r, menu_id));
                continue;
            }
            // The name was taken from this same object, so find cannot come back empty.
            const json::Value& choice = *options->find(menu_id);
            if (choice.kind() == json::Kind::array &&
                (choice.as_array().empty() || choice.as_array().size() > 64)) {
                add(m_metadata,
                    fmt::format("pins[{}].risks[{}].when option '{}' must contain 1 to 64 values.", i, r,
                                menu_id));
            }
            // An empty array counts as texts, because all_of holds for it. It gets only the
            // message about 1 to 64 values, and the loop below has nothing to do.
            const bool texts =
                is_string(&choice) ||
                (choice.kind() == json::Kind::array &&
                 std::ranges::all_of(choice.as_array(), [](const json::Value& v) { return is_string(&v); }));
            if (!texts) {
                add(m_metadata,
                    fmt::format("pins[{}].risks[{}].when option '{}' must be a value or value array.", i, r,
                                menu_id));
                continue;
            }
            // Wraps a single text into an array of one, so both forms go through the same loop.
            const json::Array values = is_string(&choice) ? json::Array{choice} : choice.as_array();
            std::set<std::string> seen;
            for (const json::Value& entry : values) {
                const std::string& text = entry.as_string();
                // The value must match a declared one exactly. If cpu declares a and b, then ["a",
                // "a", "c"] is reported twice: for the second "a" as a duplicate and for "c" as
                // absent.
                if (!is_safe_token(text) || !seen.insert(text).second || !menu->second.contains(text)) {
                    add(m_metadata,
                        fmt::format("pins[{}].risks[{}].when option '{}={}' is duplicate, unsafe or absent "
                                    "from custom_menus.",
                                    i, r, menu_id, text));
                }
            }
        }
    }

    // Borrowed from the manifest, not copied.
    const json::Array& m_pins;
    // Only read, by the risk conditions, to resolve menu ids and option values.
    MenuMap m_menus;
    // Maps each text to the index of the pin that last used it, which the conflict messages name.
    std::map<std::string, std::size_t, std::less<>> m_values;  // lower-cased values and aliases
    std::set<std::string> m_connectors;
    std::vector<std::string> m_catalogue;
    std::vector<std::string> m_metadata;
    // Covers both message lists and includes the messages dropped past the cap, so it only grows.
    std::size_t m_produced = 0;
    // This counter and the three after it count pins, not members: check_pin raises each at most
    // once per pin.
    std::size_t m_detailed = 0;
    std::size_t m_capabilities = 0;
    std::size_t m_provenance = 0;
    std::size_t m_reserved_without_risk = 0;
};

}  // namespace

void check_board_pin_catalog(const json::Object& manifest, PackageQualityReport& report) {
    const json::Value* value = member(manifest, "pins");
    // A value that is no array is treated like a missing one. Both this and the empty list are
    // warnings that end the check, so the later totals are never out of zero pins.
    if (value == nullptr || value->kind() != json::Kind::array) {
        quality::push_quality_check(
            report, "missing-pins", "warning",
            "No pins are declared; pin-aware blocks and AI selection will be limited.");
        return;
    }
    if (value->as_array().empty()) {
        quality::push_quality_check(report, "missing-pins", "warning", "The board pin catalog is empty.");
        return;
    }
    PinCatalogRun run(value->as_array(), manifest_reading::collect_menu_map(manifest));
    // The order matters: the metadata pass compares aliases with the values recorded by the first,
    // and the report reads what both have gathered.
    run.check_catalogue();
    run.check_metadata();
    run.report(report);
}

}  // namespace zarn::app::boards::package
