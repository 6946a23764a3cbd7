/*
 * Turns a refusal into text: display_text looks up the kind's name through kind_name and puts the
 * message behind it.
 */
#include "engine/native_relink/samd/samd_error.hpp"

#include <array>

#include <fmt/format.h>

namespace zarn::engine::native_relink::samd {

namespace {

// In the enumeration's order.
constexpr std::array<std::string_view, 21> k_kind_names{
    "IntentDenied",
    "ProfileDenied",
    "ResetRequired",
    "InvalidManifest",
    "InvalidAccessKey",
    "InvalidSeal",
    "InvalidPath",
    "UnsafeFilesystemEntry",
    "MissingFile",
    "EmptyFile",
    "FileTooLarge",
    "CommandGraphMismatch",
    "ToolOutsideManagedRoot",
    "UnsupportedCapabilityGraph",
    "TranslationUnsupported",
    "DepfileAmbiguous",
    "DepfileUnsafe",
    "Cancelled",
    "ExecutionFailed",
    "OutputTooLarge",
    "DirtyBuild",
};

}  // namespace

std::string_view kind_name(SamdNativeRelinkErrorKind kind) {
    // The enumerator's value is the index, so InvalidPath, the seventh enumerator with value 6,
    // gives the seventh string. An enumerator added or moved in the header needs the same change
    // in the table.
    return k_kind_names[static_cast<std::size_t>(kind)];
}

std::string display_text(const SamdNativeRelinkError& error) {
    return fmt::format("{}: {}", kind_name(error.kind), error.message);
}

}  // namespace zarn::engine::native_relink::samd
