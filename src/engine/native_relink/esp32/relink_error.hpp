#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::engine::native_relink::esp32 {

// The classes of failure of the ESP32 library relink evidence work; their names are part of the
// error's text form.
enum class Esp32LibraryRelinkErrorKind {
    invalid_input,
    bound_exceeded,
    unsafe_path,
    path_escape,
    missing_evidence,
    invalid_ccdb,
    ambiguous_graph,
    unsupported_library_semantics,
    evidence_mismatch,
};

// "InvalidInput", "BoundExceeded", ... as the text form writes them.
std::string_view kind_name(Esp32LibraryRelinkErrorKind kind);

struct Esp32LibraryRelinkError {
    Esp32LibraryRelinkErrorKind kind = Esp32LibraryRelinkErrorKind::invalid_input;
    std::string message;  // what failed, with the value or path concerned

    // The kind's name, ": " and the message.
    std::string text() const;

    friend bool operator==(const Esp32LibraryRelinkError&, const Esp32LibraryRelinkError&) = default;
};

template <class T>
using EvidenceResult = std::expected<T, Esp32LibraryRelinkError>;

// The failure value of an evidence operation.
inline std::unexpected<Esp32LibraryRelinkError> evidence_failure(Esp32LibraryRelinkErrorKind kind,
                                                                 std::string message) {
    return std::unexpected(Esp32LibraryRelinkError{kind, std::move(message)});
}

}  // namespace zarn::engine::native_relink::esp32
