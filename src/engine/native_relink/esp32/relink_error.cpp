/*
 * Turns a relink failure into one line of text: the kind selects a fixed name and the message
 * follows it, so invalid_ccdb with the message "bad row" reads "InvalidCcdb: bad row".
 */
#include "engine/native_relink/esp32/relink_error.hpp"

#include <fmt/format.h>

namespace zarn::engine::native_relink::esp32 {

std::string_view kind_name(Esp32LibraryRelinkErrorKind kind) {
    using Kind = Esp32LibraryRelinkErrorKind;
    switch (kind) {
        case Kind::invalid_input:
            return "InvalidInput";
        case Kind::bound_exceeded:
            return "BoundExceeded";
        case Kind::unsafe_path:
            return "UnsafePath";
        case Kind::path_escape:
            return "PathEscape";
        case Kind::missing_evidence:
            return "MissingEvidence";
        case Kind::invalid_ccdb:
            return "InvalidCcdb";
        case Kind::ambiguous_graph:
            return "AmbiguousGraph";
        case Kind::unsupported_library_semantics:
            return "UnsupportedLibrarySemantics";
        case Kind::evidence_mismatch:
            return "EvidenceMismatch";
    }
    // Reached only by a value outside the enumerators, such as a cast integer. The switch has no
    // default, so a compiler can warn when a new kind lacks a name.
    return "InvalidInput";
}

std::string Esp32LibraryRelinkError::text() const {
    return fmt::format("{}: {}", kind_name(kind), message);
}

}  // namespace zarn::engine::native_relink::esp32
