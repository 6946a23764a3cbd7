/*
 * Recognises a duplicate-symbol failure from the text of the linker's output alone.
 */
#include "app/compile/link_conflicts/link_conflicts.hpp"

#include "base/text/utf8.hpp"

namespace zarn::app::compile {

bool detect_duplicate_symbol_link_error(std::string_view output) {
    using text::contains_ascii_case_insensitive;
    // "first defined here" does not count by itself; it needs the linker's failing exit line
    // beside it.
    return contains_ascii_case_insensitive(output, "multiple definition of") ||
           (contains_ascii_case_insensitive(output, "first defined here") &&
            contains_ascii_case_insensitive(output, "ld returned 1 exit status"));
}

}  // namespace zarn::app::compile
