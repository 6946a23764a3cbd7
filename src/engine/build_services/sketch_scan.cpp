/*
 * Reduces a sketch to its preprocessor shape, so that edits to ordinary code leave the result
 * equal. The probe first strips the generator's trailing markers, then walks the text line by
 * line, feeding directive lines to a SHA-256 digest and collecting literal include names. The flag
 * synthesis_safe starts true and is only ever cleared, by any construct that this line-based
 * reading cannot follow with certainty. The directive and operand parsers return views into their
 * argument, so that text must outlive the results.
 */
#include "engine/build_services/sketch_scan.hpp"

#include <array>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/library_root_probes.hpp"
#include "engine/platform_config/source_markers.hpp"

namespace zarn::engine::build_services {

namespace {

// The explicit length takes in the closing NUL: 31 characters plus one. Without it the view would
// end before the NUL and every fingerprint would change.
constexpr std::string_view k_scan_domain{"zarn-preprocessor-dependency-v1\0", 32};
constexpr std::string_view k_begin_head = "/* @zarn-source-begin:v1:";
constexpr std::string_view k_end_head = "/* @zarn-source-end:v1:";
constexpr std::string_view k_plain_head = "/* @zarn:v1:";
constexpr std::string_view k_marker_close = " */";

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_start(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

// `text` from its first character that is neither white space nor in a comment closed on the line; empty
// where a comment stays open.
std::string_view skip_blank(std::string_view text) {
    for (text = trim_start(text); text.starts_with("/*"); text = trim_start(text)) {
        const std::size_t close = text.find("*/", 2);
        if (close == std::string_view::npos) {
            return {};
        }
        text.remove_prefix(close + 2);
    }
    return text;
}

bool valid_payload(std::string_view head, std::string_view payload) {
    if (head == k_begin_head) {
        return platform_config::is_valid_source_begin_payload(payload);
    }
    if (head == k_end_head) {
        return platform_config::is_valid_source_end_payload(payload);
    }
    return platform_config::is_valid_source_marker_payload(payload);
}

// The position where a line's trailing markers begin, or none when the line keeps them.
std::optional<std::size_t> trailing_markers_start(std::string_view line) {
    const std::size_t start = line.find("/* @zarn");
    if (start == std::string_view::npos || start == 0 ||
        !(line[start - 1] == ' ' || line[start - 1] == '\t' || line[start - 1] == '\n' ||
          line[start - 1] == '\f' || line[start - 1] == '\r')) {
        return std::nullopt;
    }
    std::size_t cursor = start;
    // Each pass consumes one whole marker and the spaces or tabs after it. The loop ends at the
    // line ending, or with none as soon as something else follows, as in "x(); <marker> y();".
    while (true) {
        const std::string_view rest = line.substr(cursor);
        std::string_view head;
        for (const std::string_view candidate : {k_begin_head, k_end_head, k_plain_head}) {
            if (rest.starts_with(candidate)) {
                head = candidate;
                break;
            }
        }
        if (head.empty()) {
            return std::nullopt;
        }
        // Searching from the end of the head keeps the payload length from going below zero.
        const std::size_t close = rest.find(k_marker_close, head.size());
        if (close == std::string_view::npos ||
            !valid_payload(head, rest.substr(head.size(), close - head.size()))) {
            return std::nullopt;
        }
        // The offset `close` counts from the old cursor, because `rest` begins there.
        cursor += close + k_marker_close.size();
        while (cursor < line.size() && (line[cursor] == ' ' || line[cursor] == '\t')) {
            ++cursor;
        }
        if (line.find_first_not_of("\r\n", cursor) == std::string_view::npos) {
            return start;
        }
    }
}

bool is_identifier_character(char c) {
    return text::is_ascii_alphanumeric(c) || c == '_';
}

// The include name between quotes or angle brackets, normalised; none for any other form.
std::optional<std::string> literal_include_name(std::string_view rest) {
    const auto operand = include_operand(rest);
    if (!operand) {
        return std::nullopt;
    }
    std::string name = normalize_include_name(operand->name);
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

}  // namespace

std::string strip_source_markers(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        // The line keeps its "\n", so unchanged lines can be appended as they are and a last line
        // without one gains none.
        const std::string_view line = text.substr(0, feed == std::string_view::npos ? text.size() : feed + 1);
        text.remove_prefix(line.size());
        const auto start = trailing_markers_start(line);
        if (!start) {
            result += line;
            continue;
        }
        // The blank before the first marker stays and the original line ending is put back:
        // "x();<tab><marker> \r\n" becomes "x();<tab>\r\n".
        result += line.substr(0, *start);
        const std::size_t ending = line.find_first_of("\r\n", *start);
        if (ending != std::string_view::npos) {
            result += line.substr(ending);
        }
    }
    return result;
}

std::optional<std::pair<std::string_view, std::string_view>> parse_preprocessor_directive(
    std::string_view line) {
    line = skip_blank(line);
    if (line.starts_with('#')) {
        line.remove_prefix(1);
    } else if (line.starts_with("%:")) {
        line.remove_prefix(2);
    } else {
        return std::nullopt;
    }
    line = skip_blank(line);
    std::size_t length = 0;
    while (length < line.size() && is_identifier_character(line[length])) {
        ++length;
    }
    if (length == 0) {
        return std::nullopt;
    }
    // Only blanks before the operand are skipped; what trails it is kept, so "#  define  X 1 "
    // gives "define" and "X 1 ".
    return std::pair{line.substr(0, length), skip_blank(line.substr(length))};
}

std::optional<IncludeOperand> include_operand(std::string_view operand) {
    // The NUL stands for "no opening delimiter". For "<a/b.h> tail" the close is found at 6, and
    // the five characters from 1 on are the name. An operand of two quotes gives an empty name,
    // not none.
    const char close = operand.starts_with('<') ? '>' : operand.starts_with('"') ? '"' : '\0';
    const std::size_t end = close == '\0' ? std::string_view::npos : operand.find(close, 1);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return IncludeOperand{operand.substr(1, end - 1), close == '"'};
}

PreprocessorDependencyScan preprocessor_dependency_probe(std::string_view sketch) {
    const std::string text = strip_source_markers(sketch);
    PreprocessorDependencyScan scan;
    if (text.find("/*") != std::string::npos || text.find("R\"") != std::string::npos) {
        scan.synthesis_safe = false;
    }
    hash::Sha256 digest;
    digest.update(k_scan_domain);
    bool continued = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        std::string_view raw = rest.substr(0, feed);
        rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
        if (raw.ends_with('\r')) {
            raw.remove_suffix(1);
        }
        // A backslash at the end of a "//" comment carries the comment onto the next line, which
        // this loop would still read as code.
        if (const std::size_t comment = raw.find("//");
            comment != std::string_view::npos && text::trim_white_space(raw).ends_with('\\')) {
            scan.synthesis_safe = false;
        }
        const std::string_view line = text::trim_white_space(raw);
        // Trimming keeps indentation out of the digest. Continuation lines are digested too:
        // "#define X 1 \" and then "2" go in as lengths 13 and 1, each followed by its text.
        if (continued || line.starts_with('#') || line.starts_with("%:")) {
            // The length prefix keeps line boundaries in the digest, so moving text from one line
            // to the next cannot give the same input.
            digest.update_u64_le(line.size());
            digest.update(line);
            continued = !line.empty() && line.ends_with('\\');
            if (continued) {
                scan.synthesis_safe = false;
            }
        }
        if (line.starts_with("%:")) {
            scan.synthesis_safe = false;
        }
        const auto directive = parse_preprocessor_directive(line);
        if (!directive) {
            continue;
        }
        const std::string name = text::to_ascii_lowercase(directive->first);
        // Under a condition an include may or may not take effect. Names found there are still
        // collected; only the flag records the doubt.
        if (name == "if" || name == "ifdef" || name == "ifndef" || name == "elif" || name == "else" ||
            name == "endif" || name == "include_next") {
            scan.synthesis_safe = false;
        } else if (name == "include") {
            // A computed, unclosed or empty name cannot be listed, so the header set would be
            // incomplete and the flag says so.
            if (auto header = literal_include_name(directive->second)) {
                scan.headers.insert(std::move(*header));
            } else {
                scan.synthesis_safe = false;
            }
        }
    }
    scan.preprocessor_fingerprint = digest.finish_hex();
    return scan;
}

}  // namespace zarn::engine::build_services
