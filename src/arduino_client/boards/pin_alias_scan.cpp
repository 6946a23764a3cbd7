/*
 * Extracts the pin names whose integer value can be proved from the text of a header, without
 * running a preprocessor. Comments are removed first, then a line scan collects definitions as a
 * number or as the name of another macro, and finally each candidate name is followed to a number.
 * Whatever depends on a condition, is undefined somewhere or has contradictory definitions is left
 * out instead of guessed. The result groups the names by number, and collect_pin_alias_entries
 * turns it into JSON.
 */
#include "arduino_client/boards/pin_alias_scan.hpp"

#include <algorithm>
#include <utility>

#include "base/regex/regex.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::arduino_client::boards {
namespace {

// Lines beyond this count are ignored without an error, so their definitions and their #undef
// lines have no effect.
constexpr std::size_t k_max_scanned_lines = 4096;
constexpr std::size_t k_max_parenthesis_levels = 4;
constexpr std::size_t k_max_resolution_depth = 16;

struct Patterns {
    regex::Regex guard_ifndef;
    regex::Regex guard_define;
    regex::Regex conditional_open;
    regex::Regex conditional_alternative;
    regex::Regex conditional_end;
    regex::Regex undefine;
    regex::Regex static_constant;
    regex::Regex define;
    regex::Regex number;
    regex::Regex identifier;
    regex::Regex short_pin_name;
};

const Patterns& patterns() {
    // Compiled once, on the first call, and shared by the later ones; the initialisation of a
    // local static is thread-safe.
    static const Patterns compiled = [] {
        const auto make = [](std::string_view pattern) { return regex::Regex::compile(pattern).value(); };
        return Patterns{
            .guard_ifndef = make(R"(^#\s*ifndef\s+([A-Za-z_][A-Za-z0-9_]*)\s*$)"),
            .guard_define = make(R"(^#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)\s*$)"),
            .conditional_open = make(R"(^#\s*(if|ifdef|ifndef)\b(?:\s+([A-Za-z_][A-Za-z0-9_]*))?.*$)"),
            .conditional_alternative = make(R"(^#\s*(?:else|elif)\b)"),
            .conditional_end = make(R"(^#\s*endif\b)"),
            .undefine = make(R"(^#\s*undef\s+([A-Za-z_][A-Za-z0-9_]*)\b)"),
            .static_constant = make(
                R"(^\s*static\s+(?:const|constexpr)\s+(?:u?int(?:8|16|32|64)_t|pin_size_t|unsigned\s+int|int)\s+)"
                R"(([A-Za-z_][A-Za-z0-9_]{0,63})\s*=\s*([^;]+)\s*;\s*(?://.*|/\*.*\*/\s*)?$)"),
            .define = make(R"(^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]{0,63})[ \t]+(.+?)\s*$)"),
            .number = make(R"(^(0[xX][0-9A-Fa-f]+|0[bB][01]+|0[0-7]*|[1-9][0-9]*)[uUlL]*$)"),
            .identifier = make(R"(^[A-Za-z_][A-Za-z0-9_]{0,63}$)"),
            .short_pin_name = make(R"(^(?:A|D|T|DAC|ADC)[0-9]+$|^(?:SDA|SCL|TX|RX|SS|MOSI|MISO|SCK)[0-9]*$)"),
        };
    }();
    return compiled;
}

// A match of `pattern`; a search that hits the matcher's limits counts as no match.
std::optional<regex::Match> match(const regex::Regex& pattern, std::string_view subject) {
    auto found = pattern.search(subject);
    return found ? std::move(*found) : std::nullopt;
}

// Comments removed in one pass; line feeds inside comments stay so lines keep their numbers.
std::string strip_comments(std::string_view text) {
    enum class State { code, line_comment, block_comment };
    State state = State::code;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
            case State::code:
                if (c == '/' && (next == '/' || next == '*')) {
                    state = next == '/' ? State::line_comment : State::block_comment;
                    ++i;
                } else {
                    out += c;
                }
                break;
            case State::line_comment:
                if (c == '\n') {
                    out += c;
                    state = State::code;
                }
                break;
            case State::block_comment:
                if (c == '\n') {
                    out += c;
                } else if (c == '*' && next == '/') {
                    state = State::code;
                    ++i;
                }
                break;
        }
    }
    return out;
}

// The lines without their "\r\n" or "\n" ends.
std::vector<std::string_view> split_lines_without_ends(std::string_view text) {
    std::vector<std::string_view> lines = text::split_lines(text);
    for (std::string_view& line : lines) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
    }
    return lines;
}

bool is_significant(std::string_view line) {
    const std::string_view trimmed = text::trim_white_space(line);
    return !trimmed.empty() && !trimmed.starts_with("#pragma once");
}

// The include guard: the first two significant lines are "#ifndef NAME" and "#define NAME".
std::optional<std::string> detect_include_guard(const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> significant;
    for (std::string_view line : lines) {
        if (is_significant(line)) {
            significant.push_back(text::trim_white_space(line));
            if (significant.size() == 2) {
                break;
            }
        }
    }
    if (significant.size() < 2) {
        return std::nullopt;
    }
    const auto opened = match(patterns().guard_ifndef, significant[0]);
    const auto defined = match(patterns().guard_define, significant[1]);
    // Both lines must name the same macro; an #ifndef followed by the definition of something else
    // is an ordinary condition.
    if (!opened || !defined || opened->group(1) != defined->group(1)) {
        return std::nullopt;
    }
    return std::string(*opened->group(1));
}

// Decides which macros are listed as pins, regardless of case: "led_builtin", "PIN_A0" and "sda1"
// pass, "NUM_DIGITAL_PINS" does not. A macro that fails is still stored, because a listed name may
// refer to it.
bool passes_pin_name_filter(std::string_view name) {
    const std::string upper = [&] {
        std::string converted(name);
        std::ranges::transform(converted, converted.begin(),
                               [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
        return converted;
    }();
    return (upper.size() >= 4 && (upper.starts_with("PIN_") || upper.ends_with("_PIN"))) ||
           (upper.size() >= 5 && upper.ends_with("_GPIO")) || upper.find("BUILTIN") != std::string::npos ||
           match(patterns().short_pin_name, upper).has_value();
}

// Expects digits that match the number pattern, without suffix. The prefix selects the base:
// "0x1F" gives 31, "0b101" gives 5 and "010" gives 8. A single "0" stays in base 10.
std::optional<std::uint64_t> parse_literal(std::string_view digits) {
    unsigned base = 10;
    if (digits.size() > 1 && digits[0] == '0') {
        const char marker = digits[1];
        if (marker == 'x' || marker == 'X' || marker == 'b' || marker == 'B') {
            base = marker == 'x' || marker == 'X' ? 16 : 2;
            digits.remove_prefix(2);
        } else {
            base = 8;
            digits.remove_prefix(1);
        }
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                               : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                      : static_cast<unsigned>(c - 'A' + 10);
        // A value beyond 64 bits gives none instead of a wrapped number.
        if (__builtin_mul_overflow(value, base, &value) || __builtin_add_overflow(value, digit, &value)) {
            return std::nullopt;
        }
    }
    return value;
}

// Scan state of one header.
struct Scan {
    // Maps each name to the set of its different values. Repeating the same value adds nothing,
    // while a second, different one makes the name ambiguous.
    PinMacroDefinitions definitions;
    std::set<std::string, std::less<>> candidates;
    // Applied only after the whole scan, so an #undef also removes definitions that come after it.
    std::set<std::string, std::less<>> undefined;
    // One entry for each open conditional, true only for the include guard, whose content is
    // scanned.
    std::vector<bool> conditional_stack;
    std::optional<std::string> guard;
    bool guard_entered = false;

    void open_conditional(const regex::Match& directive) {
        bool scanned = false;
        // Only the first outermost #ifndef of the guard macro is entered. The same condition later
        // on, or inside another block, is skipped like any other.
        if (conditional_stack.empty() && !guard_entered && guard && directive.group(1) == "ifndef" &&
            directive.group(2) == *guard) {
            scanned = true;
            guard_entered = true;
        }
        // Skipped blocks are pushed too, so that each #endif closes the level it belongs to.
        conditional_stack.push_back(scanned);
    }

    bool in_skipped_block() const {
        // One skipped level is enough, however deep the current line is nested.
        return std::ranges::find(conditional_stack, false) != conditional_stack.end();
    }

    void define(std::string_view name, const PinMacroValue& value, bool candidate) {
        auto entry = definitions.find(name);
        if (entry == definitions.end()) {
            entry = definitions.emplace(std::string(name), std::set<PinMacroValue>{}).first;
        }
        entry->second.insert(value);
        if (candidate) {
            candidates.emplace(name);
        }
    }

    // The order of the branches matters: conditionals and #undef are handled before the test for a
    // skipped block, so nesting stays balanced and an #undef counts even under a condition.
    // Definitions come after it and are taken only from unconditional code.
    void scan_line(std::string_view line) {
        const Patterns& p = patterns();
        const std::string_view trimmed = text::trim_white_space(line);
        if (auto directive = match(p.conditional_open, trimmed)) {
            open_conditional(*directive);
        } else if (match(p.conditional_alternative, trimmed)) {
            if (!conditional_stack.empty()) {
                // What follows an #else or #elif is skipped, even when the level belongs to the
                // include guard.
                conditional_stack.back() = false;
            }
        } else if (match(p.conditional_end, trimmed)) {
            if (!conditional_stack.empty()) {
                conditional_stack.pop_back();
            }
        } else if (auto removed = match(p.undefine, trimmed)) {
            undefined.emplace(*removed->group(1));
        } else if (in_skipped_block()) {
            return;
        } else if (auto constant = match(p.static_constant, line)) {
            // A typed constant is a candidate whatever its name, unlike a macro, which has to pass
            // the name filter.
            if (auto value = parse_pin_value_expression(*constant->group(2))) {
                define(*constant->group(1), *value, true);
            }
        } else if (auto definition = match(p.define, line)) {
            const std::string_view name = *definition->group(1);
            auto value = parse_pin_value_expression(*definition->group(2));
            const auto* identifier = value ? std::get_if<std::string>(&*value) : nullptr;
            // A macro defined as itself, such as "#define A0 A0", says nothing about the value.
            // Storing it would make a constant A0 = 14 ambiguous.
            if (value && !(identifier && *identifier == name)) {
                define(name, *value, passes_pin_name_filter(name));
            }
        }
    }
};

}  // namespace

std::optional<PinMacroValue> parse_pin_value_expression(std::string_view text) {
    // The header scan has removed comments already; these cuts serve a caller that passes raw
    // text. Without a mark, find returns npos and substr keeps the whole text.
    text = text.substr(0, text.find("//"));
    text = text.substr(0, text.find("/*"));
    text = text::trim_white_space(text);
    // Peels one pair of parentheses each time, so "((14))" becomes "14". With five pairs one
    // remains after the last round, and the text matches neither pattern below. The same happens
    // to "(1)+(2)", which turns into "1)+(2".
    for (std::size_t level = 0; level < k_max_parenthesis_levels; ++level) {
        if (!(text.starts_with('(') && text.ends_with(')') && text.size() >= 2)) {
            break;
        }
        text = text::trim_white_space(text.substr(1, text.size() - 2));
        if (text.empty()) {
            return std::nullopt;
        }
    }
    if (auto number = match(patterns().number, text)) {
        // Group 1 leaves out a suffix, so "14u" is read as "14".
        auto value = parse_literal(*number->group(1));
        return value ? std::optional<PinMacroValue>(*value) : std::nullopt;
    }
    if (match(patterns().identifier, text)) {
        return PinMacroValue(std::string(text));
    }
    return std::nullopt;
}

// Follows a name through other names to a number; with A0 = PIN_A0 and PIN_A0 = 14 the second call
// returns 14. The set holds the names on the current path, which stops a cycle such as A = B, B =
// A when the first name comes up again.
std::optional<std::uint64_t> resolve_pin_macro_value(std::string_view name,
                                                     const PinMacroDefinitions& definitions,
                                                     std::set<std::string, std::less<>>& under_resolution,
                                                     std::size_t depth) {
    // A name that is already in the set belongs to an outer call, so it must not be erased here.
    if (depth > k_max_resolution_depth || !under_resolution.emplace(name).second) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> result;
    const auto entry = definitions.find(name);
    // Two different definitions give none, even if both would lead to the same number.
    if (entry != definitions.end() && entry->second.size() == 1) {
        const PinMacroValue& value = *entry->second.begin();
        if (const auto* number = std::get_if<std::uint64_t>(&value)) {
            result = *number;
        } else {
            result = resolve_pin_macro_value(std::get<std::string>(value), definitions, under_resolution,
                                             depth + 1);
        }
    }
    // Restores the set to what the caller passed in.
    under_resolution.erase(under_resolution.find(name));
    return result;
}

PinAliasScan scan_pin_alias_macros(std::string_view header) {
    // The lines are views into this text, so it has to outlive the scan.
    const std::string code = strip_comments(header);
    const std::vector<std::string_view> lines = split_lines_without_ends(code);
    Scan scan;
    scan.guard = detect_include_guard(lines);
    for (std::size_t index = 0; index < lines.size() && index < k_max_scanned_lines; ++index) {
        scan.scan_line(lines[index]);
    }
    // Erasing the definition as well as the candidate also breaks the chains of other names that
    // lead through it.
    for (const std::string& name : scan.undefined) {
        scan.definitions.erase(name);
        scan.candidates.erase(name);
    }
    PinAliasScan result;
    // Resolution waits until all lines are scanned, because a name may refer to one that is
    // defined further down.
    for (const std::string& candidate : scan.candidates) {
        std::set<std::string, std::less<>> under_resolution;
        if (auto number = resolve_pin_macro_value(candidate, scan.definitions, under_resolution, 0)) {
            result[*number].insert(candidate);
        }
    }
    return result;
}

json::Array collect_pin_alias_entries(const PinAliasScan& scan) {
    json::Array pins;
    for (const auto& [number, names] : scan) {
        json::Array aliases;
        for (const std::string& name : names) {
            aliases.emplace_back(name);
        }
        json::Object pin;
        pin.set("aliases", json::Value(std::move(aliases)));
        // The number is written as decimal text, whatever base the header used: 0x0E becomes "14".
        pin.set("value", json::Value(std::to_string(number)));
        pins.emplace_back(std::move(pin));
    }
    return pins;
}

}  // namespace zarn::arduino_client::boards
