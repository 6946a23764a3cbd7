#include "engine/native_relink/avr/source_markers.hpp"

#include <array>
#include <vector>

#include "base/json/reader.hpp"
#include "base/text/hex.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::native_relink::avr {

using Code = NativeRelinkGateCode;

namespace {

constexpr std::string_view k_begin = "/* @zarn-source-begin:v1:";
constexpr std::string_view k_end = "/* @zarn-source-end:v1:";
constexpr std::string_view k_plain = "/* @zarn:v1:";
constexpr std::string_view k_close = " */";
constexpr std::string_view k_scaffold_open = "#if defined(ARDUINO_ARCH_AVR)";

// Compared byte for byte with the sketch's scaffold, so indentation and line order matter, and a
// change in the generated text has to be made here too. It starts with k_scaffold_open and ends
// without a newline, matching how extract_mstimer2_scaffold rebuilds the text. The "#endif" must
// remain the only line starting that way, since the scan stops at the first one.
constexpr std::string_view k_mstimer2_scaffold =
    "#if defined(ARDUINO_ARCH_AVR)\n"
    "#include <MsTimer2.h>\n"
    "#define ZARN_MSTIMER2_RUN() ((void)0)\n"
    "#else\n"
    "class ZarnMsTimer2Compat {\n"
    "public:\n"
    "  typedef void (*Callback)();\n"
    "  void set(unsigned long intervalMs, Callback cb) {\n"
    "    intervalMs_ = intervalMs;\n"
    "    callback_ = cb;\n"
    "    lastTick_ = millis();\n"
    "  }\n"
    "  void start() {\n"
    "    running_ = true;\n"
    "    lastTick_ = millis();\n"
    "  }\n"
    "  void stop() { running_ = false; }\n"
    "  void run() {\n"
    "    if (!running_ || callback_ == nullptr || intervalMs_ == 0) return;\n"
    "    unsigned long now = millis();\n"
    "    if ((now - lastTick_) >= intervalMs_) {\n"
    "      lastTick_ += intervalMs_;\n"
    "      callback_();\n"
    "    }\n"
    "  }\n"
    "private:\n"
    "  unsigned long intervalMs_ = 0;\n"
    "  unsigned long lastTick_ = 0;\n"
    "  bool running_ = false;\n"
    "  Callback callback_ = nullptr;\n"
    "};\n"
    "static ZarnMsTimer2Compat zarn_ms_timer2;\n"
    "namespace MsTimer2 {\n"
    "  inline void set(unsigned long ms, ZarnMsTimer2Compat::Callback cb) { zarn_ms_timer2.set(ms, cb); }\n"
    "  inline void start() { zarn_ms_timer2.start(); }\n"
    "  inline void stop() { zarn_ms_timer2.stop(); }\n"
    "}\n"
    "#define ZARN_MSTIMER2_RUN() zarn_ms_timer2.run()\n"
    "#endif";

bool is_marker_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
}

// The begin payload's five string members, each non-empty, and nothing else.
std::optional<json::Object> begin_payload(std::string_view decoded) {
    auto value = json::parse(decoded);
    if (!value || value->kind() != json::Kind::object || value->as_object().size() != 5) {
        return std::nullopt;
    }
    // With the size fixed at five, finding these five names leaves no room for another: a
    // misspelled "section" keeps the count right but fails its lookup.
    for (std::string_view name : {"boundaryId", "blockId", "blockType", "section", "confidence"}) {
        const json::Value* member = value->as_object().find(name);
        if (member == nullptr || member->kind() != json::Kind::string || member->as_string().empty()) {
            return std::nullopt;
        }
    }
    return value->as_object();
}

bool valid_marker_payload(std::string_view prefix, std::string_view hex) {
    const std::optional<std::string> decoded = text::decode_hex_utf8(hex);
    if (!decoded) {
        return false;
    }
    // Only a begin marker carries JSON; for the end and plain kinds any decoded text that is not
    // blank will do.
    return prefix == k_begin ? begin_payload(*decoded).has_value()
                             : !text::trim_white_space(*decoded).empty();
}

// Whether `markers` is a run of well-formed markers separated by white space.
bool is_marker_run(std::string_view markers) {
    std::size_t position = 0;
    while (true) {
        while (position < markers.size() && is_marker_space(markers[position])) {
            ++position;
        }
        if (position == markers.size()) {
            return true;
        }
        const std::string_view rest = markers.substr(position);
        std::string_view prefix;
        for (std::string_view candidate : {k_begin, k_end, k_plain}) {
            if (rest.starts_with(candidate)) {
                prefix = candidate;
                break;
            }
        }
        const std::size_t close = prefix.empty() ? std::string_view::npos : rest.find(k_close, prefix.size());
        if (close == std::string_view::npos ||
            !valid_marker_payload(prefix, rest.substr(prefix.size(), close - prefix.size()))) {
            return false;
        }
        // Moves past the whole marker, so each pass consumes input and the loop ends. White space
        // between markers is optional.
        position += close + k_close.size();
    }
}

// The scaffold's opening or closing line, bare or with its one marker of the given kind.
bool accept_scaffold_marker_line(std::string_view line, std::string_view exact, std::string_view prefix) {
    // A prefix match is only the first step: "#if defined(ARDUINO_ARCH_AVR) && X" gets through
    // here but fails below, because "&& X" is not a marker.
    if (!line.starts_with(exact)) {
        return false;
    }
    if (line == exact) {
        return true;
    }
    const std::string_view marker = text::trim_white_space(line.substr(exact.size()));
    if (!marker.starts_with(prefix) || !marker.ends_with(k_close) ||
        marker.size() < prefix.size() + k_close.size()) {
        return false;
    }
    const std::optional<std::string> decoded =
        text::decode_hex_utf8(marker.substr(prefix.size(), marker.size() - prefix.size() - k_close.size()));
    if (!decoded) {
        return false;
    }
    // An end marker needs only text that is not blank; what follows applies to the opening line's
    // begin marker.
    if (prefix == k_end) {
        return !text::trim_white_space(*decoded).empty();
    }
    auto value = json::parse(*decoded);
    if (!value || value->kind() != json::Kind::object || value->as_object().size() != 5) {
        return false;
    }
    const json::Object& payload = value->as_object();
    const auto string_member = [&](std::string_view name) -> std::optional<std::string> {
        const json::Value* member = payload.find(name);
        if (member == nullptr || member->kind() != json::Kind::string) {
            return std::nullopt;
        }
        return member->as_string();
    };
    const auto boundary = string_member("boundaryId");
    const auto block = string_member("blockId");
    // Stricter than an ordinary begin marker: block type and section must have these exact values,
    // while the two ids may be any non-empty string. A missing member is an empty optional, which
    // never equals the literal, so it refuses too.
    return string_member("blockType") == "control_mstimer2_every" &&
           string_member("section") == "definition" && boundary && !boundary->empty() && block &&
           !block->empty();
}

}  // namespace

// Returns the header name in lower case with forward slashes, so "#include <Wire.h>" gives
// "wire.h", or nothing when the line is not exactly one literal include. A macro in place of the
// name, or an ordinary comment after it, also gives nothing.
std::optional<std::string> parse_literal_include_line(std::string_view line) {
    line = trim_line_end(line);
    std::string_view code = line;
    if (const std::size_t marker = line.find("/* @zarn"); marker != std::string_view::npos) {
        // The markers must be set off from the code by white space and run to the end of the line;
        // one bad marker rejects the whole line.
        if (marker == 0 || !is_marker_space(line[marker - 1]) || !is_marker_run(line.substr(marker))) {
            return std::nullopt;
        }
        code = line.substr(0, marker);
    }
    code = text::trim_white_space(code);
    if (!code.starts_with("#include")) {
        return std::nullopt;
    }
    // Skips the eight characters of "#include". The next visible character must open the name,
    // which rules out "#include_next".
    std::string_view rest = code.substr(8);
    while (!rest.empty() && is_marker_space(rest.front())) {
        rest.remove_prefix(1);
    }
    if (rest.empty() || (rest.front() != '<' && rest.front() != '"')) {
        return std::nullopt;
    }
    const char closing = rest.front() == '<' ? '>' : '"';
    const std::size_t end = rest.find(closing, 1);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    // For "<Wire.h>" the closing bracket is at index 7, so six characters are taken from index 1.
    // Only white space may follow it.
    const std::string_view name = text::trim_white_space(rest.substr(1, end - 1));
    if (name.empty() || !text::trim_white_space(rest.substr(end + 1)).empty()) {
        return std::nullopt;
    }
    return text::to_ascii_lowercase(text::replace_all(std::string(name), "\\", "/"));
}

// Has three outcomes: an empty optional when the sketch does not begin with the scaffold, an error
// when it does but the block is not exact, and otherwise the rewritten sketch. The opening must be
// at the very first byte, so even a blank line before it means no scaffold.
GateResult<std::optional<std::string>> extract_mstimer2_scaffold(std::string_view sketch) {
    // Line ends are normalized first so that a CRLF sketch can match the template; the returned
    // text therefore has LF ends. The line views collected below point into this copy.
    const std::string text = text::replace_all(std::string(sketch), "\r\n", "\n");
    if (text.size() < k_scaffold_open.size() || !text.starts_with(k_scaffold_open)) {
        return std::optional<std::string>();
    }
    std::vector<std::string_view> lines;
    std::size_t closing = std::string::npos;
    std::size_t rest_start = text.size();
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        const std::string_view line = trim_line_end(std::string_view(text).substr(start, end - start));
        lines.push_back(line);
        if (line.starts_with("#endif")) {
            closing = lines.size() - 1;
            // The remainder starts after the newline of the "#endif" line, or is empty when that
            // line ends the sketch.
            rest_start = end;
            break;
        }
        start = end;
    }
    if (closing == std::string::npos) {
        return refuse(Code::TranslationMalformed, "Zarn MsTimer2 scaffold has no closing #endif");
    }
    if (!accept_scaffold_marker_line(lines.front(), k_scaffold_open, k_begin)) {
        return refuse(Code::TranslationUnsupported, "Zarn MsTimer2 scaffold opening marker is not exact");
    }
    if (!accept_scaffold_marker_line(lines.back(), "#endif", k_end)) {
        return refuse(Code::TranslationUnsupported, "Zarn MsTimer2 scaffold closing marker is not exact");
    }
    // Rebuilds the block with bare first and last lines, since their markers were checked above
    // and vary from sketch to sketch. Any marker on an inner line stays in and makes the
    // comparison fail.
    std::string scaffold(k_scaffold_open);
    for (std::size_t index = 1; index + 1 < lines.size(); ++index) {
        scaffold += "\n";
        scaffold += lines[index];
    }
    scaffold += "\n#endif";
    if (scaffold != k_mstimer2_scaffold) {
        return refuse(Code::TranslationUnsupported,
                      "Zarn MsTimer2 compatibility scaffold differs from the audited generator template");
    }
    const std::string_view rest = std::string_view(text).substr(rest_start);
    // A raw text search, so a mention inside a comment or string is refused as well.
    if (rest.find("ZarnMsTimer2Compat") != std::string_view::npos ||
        rest.find("#include <MsTimer2.h>") != std::string_view::npos ||
        rest.find("#include \"MsTimer2.h\"") != std::string_view::npos) {
        return refuse(Code::TranslationUnsupported, "Zarn MsTimer2 scaffold or include is duplicated");
    }
    // The include stands in for the whole scaffold, so line numbers and byte offsets in the result
    // differ from those in the sketch.
    return std::optional<std::string>("#include <Arduino.h>\n" + std::string(rest));
}

}  // namespace zarn::engine::native_relink::avr
