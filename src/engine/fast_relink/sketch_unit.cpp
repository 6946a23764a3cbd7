/*
 * Turns an Arduino sketch into the C++ unit that gets compiled, adding the prototypes that let
 * functions be called before they are defined. It first harvests prototypes from the unit already
 * on disk, then scans the sketch for top-level definitions the board compiles and adds those not
 * yet named. The new unit is a #line directive, the Arduino include, the sketch up to its first
 * definition, the prototypes, and the rest of the sketch. The old unit has to be read before the
 * new one overwrites it.
 */
#include "engine/fast_relink/sketch_unit.hpp"

#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/regex/regex.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/fast_relink/build_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "engine/fqbn/target_platform.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;

namespace {

// A unit larger than this is no sketch translation of ours.
constexpr std::size_t k_previous_unit_max_bytes = 16 * 1024 * 1024;

// Matches the head of a function definition from the start of its line through the opening brace,
// which may stand on a later line. At least one word must precede the name, so `void loop() {`
// matches and `if (x) {` does not. An `else if (x) {` does match, and the caller drops it by its
// brace depth. The pattern is compiled once, at first use.
const regex::Regex& sketch_function_pattern() {
    static const regex::Regex pattern =
        regex::Regex::compile(
            R"((?m)^[ \t]*(?:static\s+)?(?:volatile\s+)?(?:inline\s+)?(?:const\s+)?(?:[\w:\*&<>]+\s+)+[\w]+\s*\([^)]*\)\s*\{)")
            .value();
    return pattern;
}

// The name a prototype or signature declares: the last word before the first '(', without leading
// '*' and '&'.
std::string prototype_name(std::string_view text) {
    const std::size_t paren = text.find('(');
    std::string_view before = text.substr(0, paren);
    // Each word found replaces the one before, so the last word wins: "char *next(int n);" ends
    // with "*next" and gives "next". Blanks between the name and '(' do no harm.
    std::string_view last;
    std::size_t position = 0;
    while (position < before.size()) {
        const text::Utf8Step step = text::decode_utf8(before, position);
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            position += step.length;
            continue;
        }
        const std::size_t start = position;
        while (position < before.size()) {
            const text::Utf8Step inner = text::decode_utf8(before, position);
            if (inner.valid && text::is_unicode_white_space(inner.code_point)) {
                break;
            }
            position += inner.length;
        }
        last = before.substr(start, position - start);
    }
    while (!last.empty() && (last.front() == '*' || last.front() == '&')) {
        last.remove_prefix(1);
    }
    return std::string(last);
}

// Splits text into lines without their "\n" or "\r\n"; the empty piece after a final line feed is
// not a line.
std::vector<std::string_view> unit_lines(std::string_view text) {
    std::vector<std::string_view> lines = text::split_all(text, '\n');
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    for (std::string_view& line : lines) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
    }
    return lines;
}

// Prototypes the Arduino CLI put after their own "#line" directives, kept while the sketch still names them.
std::string harvest_prototypes(std::string_view previous, std::string_view sketch) {
    std::string block;
    bool in_body = false;
    bool after_directive = false;
    for (const std::string_view line : unit_lines(previous)) {
        if (line.starts_with("#line 1 ")) {
            in_body = true;
            after_directive = false;
            continue;
        }
        if (!in_body) {
            continue;
        }
        if (line.starts_with("#line ")) {
            after_directive = true;
            continue;
        }
        const std::string_view trimmed = text::trim_white_space(line);
        // Blank lines and includes leave the flag as it is, so a prototype may still follow them.
        if (trimmed.empty() || trimmed.starts_with("#include")) {
            continue;
        }
        if (trimmed.ends_with(';') && after_directive) {
            // Requiring parentheses and no '=' keeps out variables such as `int count;` or `int x
            // = f();`.
            if (trimmed.find('(') != std::string_view::npos && trimmed.find(')') != std::string_view::npos &&
                trimmed.find('=') == std::string_view::npos) {
                const std::string name = prototype_name(trimmed);
                // A prototype goes once its name occurs nowhere in the sketch, so deleted
                // functions don't linger. This is a plain text search, which a mention in a
                // comment also satisfies.
                if (name.empty() || sketch.find(name) != std::string_view::npos) {
                    block.append(line).push_back('\n');
                }
            }
            after_directive = false;
            continue;
        }
        // The first brace marks the start of real code, after which no more prototypes are looked
        // for.
        if (trimmed.find_first_of("{}") != std::string_view::npos) {
            break;
        }
        after_directive = false;
    }
    return block;
}

// Both vectors hold one entry per source byte and share its index.
struct ByteState {
    std::vector<std::int32_t> depth;
    std::vector<bool> active;
};

// `active` tells for each open #if whether its current branch is compiled, and `taken` whether a
// branch was already chosen. Their bottom entries stand for the file itself and are never popped,
// so active.back() is valid even after a stray #endif. For an AVR board, `#ifdef
// ARDUINO_ARCH_ESP32` pushes false on both, and the #else then turns `active` true.
void apply_directive(std::string_view directive, const fqbn::BoardTarget& board, std::vector<bool>& active,
                     std::vector<bool>& taken) {
    const auto taken_top = [&] { return !taken.empty() && taken.back(); };
    // Also covers #ifdef and #ifndef, which start with the same three characters.
    if (directive.starts_with("#if")) {
        const bool value = evaluate_arch_condition(directive, board);
        // Code inside an inactive region stays inactive whatever its own condition says.
        active.push_back(active.back() && value);
        taken.push_back(value);
    } else if (directive.size() >= 5 && directive.starts_with("#elif")) {
        if (active.size() > 1) {
            // The entry below the top is the enclosing region: a branch counts only if that is
            // active and no earlier branch was chosen.
            const bool now =
                evaluate_arch_condition(directive, board) && active[active.size() - 2] && !taken_top();
            active.back() = now;
            if (now && !taken.empty()) {
                taken.back() = true;
            }
        }
    } else if (directive.size() >= 5 && directive.starts_with("#else")) {
        if (active.size() > 1) {
            active.back() = active[active.size() - 2] && !taken_top();
        }
    } else if (directive.size() >= 6 && directive.starts_with("#endif")) {
        if (active.size() > 1) {
            active.pop_back();
            if (!taken.empty()) {
                taken.pop_back();
            }
        }
    }
}

// Per byte: the brace depth before it and whether the board compiles it. Braces count wherever they
// stand (comments and literals too), only in active code, and never below zero.
ByteState mark_regions(std::string_view source, const fqbn::BoardTarget& board) {
    ByteState state{std::vector<std::int32_t>(source.size(), 0), std::vector<bool>(source.size(), false)};
    std::vector<bool> active{true};
    std::vector<bool> taken{true};
    std::int32_t depth = 0;
    std::size_t start = 0;
    while (start < source.size()) {
        const std::size_t feed = source.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? source.size() : feed;
        // Applied before the line is marked, so a directive line carries the state that holds
        // after it.
        apply_directive(text::trim_leading_white_space(source.substr(start, end - start)), board, active,
                        taken);
        const bool is_active = active.back();
        for (std::size_t index = start; index < end; ++index) {
            // Recorded before the brace is counted: in `f() {}` the '{' has depth 0 and the '}'
            // depth 1.
            state.depth[index] = depth;
            state.active[index] = is_active;
            if (is_active && source[index] == '{') {
                ++depth;
            } else if (is_active && source[index] == '}' && depth > 0) {
                --depth;
            }
        }
        if (feed != std::string_view::npos) {
            state.depth[feed] = depth;
            state.active[feed] = is_active;
        }
        // Steps over the line feed, or past the end of the source after an unterminated last line,
        // which ends the loop.
        start = end + 1;
    }
    return state;
}

// Compares by declared name alone, so a different return type or spacing still counts as the same
// function.
bool block_names(std::string_view block, std::string_view name) {
    for (const std::string_view line : unit_lines(block)) {
        if (line.find('(') == std::string_view::npos) {
            continue;
        }
        const std::string line_name = prototype_name(line);
        if (!line_name.empty() && line_name == name) {
            return true;
        }
    }
    return false;
}

// Adds a prototype for each accepted top-level definition; the offset where the first one starts.
Result<std::size_t> add_definition_prototypes(std::string_view source, const fqbn::BoardTarget& board,
                                              std::string& block) {
    const ByteState state = mark_regions(source, board);
    const std::vector<regex::Match> matches = ZARN_TRY(sketch_function_pattern().find_all(source));
    // Without any accepted definition the split stays at the end, and the prototypes follow the
    // whole sketch.
    std::size_t split = source.size();
    bool split_set = false;
    for (const regex::Match& match : matches) {
        const std::size_t start = match.begin();
        // Skips matches in branches the board doesn't compile and matches inside a body, class or
        // namespace.
        if (start < source.size() && (!state.active[start] || state.depth[start] > 0)) {
            continue;
        }
        // Set before the duplicate checks, since the prototypes must precede the first definition
        // even if that one adds none itself.
        if (!split_set) {
            split = start;
            split_set = true;
        }
        std::string_view signature = text::trim_white_space(match.text());
        // The match ends with its '{'; dropping it turns `void blink(int n) {` into `void
        // blink(int n);`.
        signature.remove_suffix(1);
        const std::string prototype = fmt::format("{};\n", text::trim_white_space(signature));
        if (block.find(prototype) != std::string::npos) {
            continue;
        }
        const std::string name = prototype_name(prototype);
        // A name already in the block is enough to skip this one, so a further overload adds no
        // prototype.
        if (block_names(block, name)) {
            continue;
        }
        block += prototype;
    }
    return split;
}

Result<std::string> read_previous_unit(const fs::path& output) {
    std::error_code error;
    // No earlier unit means nothing to harvest. The folder is created here, ahead of the write
    // that ends the translation.
    if (!platform::fs::disk::exists(output)) {
        if (output.has_parent_path()) {
            fs::create_directories(output.parent_path(), error);
        }
        return std::string();
    }
    std::string text =
        ZARN_TRY(platform::fs::read_file_following_links_bounded(output, k_previous_unit_max_bytes));
    if (!text::is_valid_utf8(text)) {
        return fail("stream did not contain valid UTF-8");
    }
    return text;
}

}  // namespace

Result<void> translate_sketch_to_cpp(const fs::path& output, std::string_view sketch_source,
                                     const fqbn::BoardTarget& board, const fs::path& line_path) {
    const std::string previous = ZARN_TRY(read_previous_unit(output));
    std::string block = harvest_prototypes(previous, sketch_source);
    const std::size_t split = ZARN_TRY(add_definition_prototypes(sketch_source, board, block));
    std::string head(sketch_source.substr(0, split));
    // Needed when the sketch has no definition and no final line feed: the first prototype would
    // otherwise join its last line.
    if (!head.empty() && head.back() != '\n') {
        head.push_back('\n');
    }
    const std::string encoded = ZARN_TRY(encode_line_directive_path(line_path));
    const std::string unit = fmt::format("#line 1 \"{}\"\n#include <Arduino.h>\n{}{}{}", encoded, head, block,
                                         sketch_source.substr(split));
    return rewrite_own_build_file(output, unit);
}

// Decides from the text of the directive alone. A line that names none of the three architectures
// counts as compiled, so `#ifdef DEBUG` is active and its #else is not.
bool evaluate_arch_condition(std::string_view line, const fqbn::BoardTarget& board) {
    const std::string condition = text::to_ascii_lowercase(line);
    // The package and architecture are compared ignoring letter case.
    const std::string core = text::to_ascii_lowercase(board.core_id());
    bool compiled = false;
    if (condition.find("arduino_arch_avr") != std::string::npos) {
        compiled = core == "arduino:avr";
    } else if (condition.find("arduino_arch_esp32") != std::string::npos) {
        compiled = fqbn::is_esp32_ignoring_case(board);
    } else if (condition.find("arduino_arch_esp8266") != std::string::npos) {
        compiled = core == "esp8266:esp8266";
    } else {
        return true;
    }
    // For an AVR board `#ifndef ARDUINO_ARCH_AVR` gives false, and for an ESP32 board true.
    const bool negated = condition.starts_with("#ifndef") || condition.find("!defined") != std::string::npos;
    return negated ? !compiled : compiled;
}

// Makes the path fit between the quotes of a #line directive, where a raw quote or line feed would
// end the string early.
Result<std::string> encode_line_directive_path(const fs::path& path) {
    const std::string& text = path.native();
    if (!text::is_valid_utf8(text)) {
        return fail("Fast Relink sketch path is not valid UTF-8");
    }
    std::string encoded;
    for (std::size_t position = 0; position < text.size();) {
        const text::Utf8Step step = text::decode_utf8(text, position);
        const std::string_view character = std::string_view(text).substr(position, step.length);
        position += step.length;
        if (character == "\"" || character == "\\") {
            encoded.push_back('\\');
            encoded += character;
        } else if (step.code_point <= 0x1F || (step.code_point >= 0x7F && step.code_point <= 0x9F)) {
            // Escapes are written per byte and with three digits each, so a digit that follows is
            // not drawn into them. A tab becomes \011, and U+0085, the bytes C2 85, becomes
            // \302\205. The cast keeps bytes above 0x7F from being formatted as negative numbers.
            for (const char byte : character) {
                encoded += fmt::format("\\{:03o}", static_cast<unsigned char>(byte));
            }
        } else {
            encoded += character;
        }
    }
    return encoded;
}

}  // namespace zarn::engine::fast_relink
