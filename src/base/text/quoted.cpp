#include "base/text/quoted.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "base/text/unicode_class.hpp"
#include "base/text/utf8.hpp"

namespace zarn::text {

std::string debug_quoted_text(std::string_view text, NulEscape nul) {
    std::string out = "\"";
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = decode_utf8(text, offset);
        const char32_t c = step.valid ? step.code_point : U'\uFFFD';
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            default:
                if (c == U'\0' && nul == NulEscape::short_form) {
                    out += "\\0";
                } else if (is_printable(c)) {
                    append_utf8(out, c);
                } else {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                }
        }
        offset += step.length;
    }
    return out + "\"";
}

}  // namespace zarn::text
