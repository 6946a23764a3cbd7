/*
 * Classifies code points and rewrites UTF-8 text with ICU's Unicode data. The text functions
 * convert to ICU's UTF-16 strings, work there and convert back, so positions inside them count
 * UTF-16 units, not bytes.
 */
#include "base/text/unicode_class.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace zarn::text {

bool is_printable(char32_t code_point) {
    // The plain space is itself a U_SPACE_SEPARATOR, so it must be accepted before the switch
    // refuses that category.
    if (code_point == U' ') {
        return true;
    }
    switch (u_charType(static_cast<UChar32>(code_point))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            return true;
    }
}

bool is_letter_or_number(char32_t code_point) {
    const auto point = static_cast<UChar32>(code_point);
    if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) {
        return true;
    }
    const auto type = u_charType(point);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_unicode_lowercase(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the process's default; Turkish rules, for
    // instance, would turn "I" into a dotless i.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string strip_nonspacing_marks(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
    // One check covers both getters, since ICU functions do nothing once the status they receive
    // is a failure. The text then comes back with its marks.
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    const icu::UnicodeString decomposed = decompose->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
        status);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 point = decomposed.char32At(i);
        if (u_charType(point) != U_NON_SPACING_MARK) {
            kept.append(point);
        }
        // A code point above U+FFFF fills two UTF-16 units, so the step is 1 or 2.
        i += U16_LENGTH(point);
    }
    const icu::UnicodeString composed = compose->normalize(kept, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    std::string out;
    composed.toUTF8String(out);
    return out;
}

}  // namespace zarn::text
