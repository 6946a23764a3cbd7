#include "base/text/unicode_class.hpp"

#include <unicode/uchar.h>

namespace zarn::text {

bool is_printable(char32_t code_point) {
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

}  // namespace zarn::text
