#include "engine/native_relink/avr/depfiles.hpp"

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace zarn::engine::native_relink::avr {

using Code = NativeRelinkGateCode;

namespace {

bool is_separator(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
}

bool is_ascii_letter(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

}  // namespace

GateResult<ParsedDepfile> parse_transaction_depfile(std::string_view text) {
    if (!text::is_valid_utf8(text)) {
        return refuse(Code::CcdbUnsupportedEntry, "depfile is not valid UTF-8");
    }
    std::vector<DepfileToken> targets;
    std::vector<DepfileToken> dependencies;
    bool separated = false;
    DepfileToken current;
    bool in_token = false;
    const auto finish = [&](std::size_t end) {
        if (in_token) {
            current.end = end;
            (separated ? dependencies : targets).push_back(std::move(current));
            current = {};
            in_token = false;
        }
    };
    const auto append = [&](std::size_t start, char byte) {
        if (!in_token) {
            current.start = start;
            in_token = true;
        }
        current.text.push_back(byte);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char byte = text[i];
        if (byte == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == ' ' || next == '\t' || next == '#' || next == ':') {
                append(i, next);
                ++i;
                continue;
            }
            if (next == '\n' || (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n')) {
                finish(i);
                i += next == '\n' ? 1 : 2;
                continue;
            }
        }
        if (byte == '#' || byte == '$') {
            return refuse(Code::CcdbUnsupportedEntry,
                          "depfile comments and Make variables are not supported");
        }
        if (is_separator(byte)) {
            finish(i);
            continue;
        }
        if (byte == ':') {
            const bool drive_colon = in_token && is_ascii_letter(current.text.back()) &&
                                     current.text.find(':') == std::string::npos && i + 1 < text.size() &&
                                     (text[i + 1] == '\\' || text[i + 1] == '/');
            if (!drive_colon) {
                finish(i);
                if (separated) {
                    return refuse(
                        Code::CcdbAmbiguous,
                        fmt::format("depfile contains multiple rules or an ambiguous colon at byte {}: {}", i,
                                    text::utf8_prefix(text, 512)));
                }
                separated = true;
                continue;
            }
        }
        append(i, byte);
    }
    finish(text.size());
    if (!separated || targets.size() != 1 || dependencies.empty()) {
        return refuse(Code::CcdbAmbiguous,
                      "depfile must contain exactly one target and one non-empty dependency list");
    }
    return ParsedDepfile{std::move(targets.front()), std::move(dependencies)};
}

}  // namespace zarn::engine::native_relink::avr
