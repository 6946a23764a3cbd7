/*
 * Turns gate errors into text, either as a plain error for callers or as a struct-like form for
 * diagnosis. Both take the code's name from one table indexed by the enumerator's value.
 */
#include "engine/native_relink/gate_error.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

#include "base/text/quoted.hpp"

namespace zarn::engine::native_relink {

namespace {

// In the enumeration's order.
constexpr std::array<std::string_view, 25> k_code_names{
    "InvalidManifest",
    "InvalidPath",
    "UnsafeFilesystemEntry",
    "MissingFile",
    "EmptyFile",
    "UnsupportedCommand",
    "UnresolvedProperty",
    "ToolOutsideManagedRoot",
    "CcdbEmpty",
    "CcdbAmbiguous",
    "CcdbUnsupportedEntry",
    "CcdbResponseFileUnsupported",
    "CcdbOutputOutsideBuild",
    "MissingSketchEntry",
    "MultipleSketchEntries",
    "NonCoreObject",
    "OptimizationMismatch",
    "LtoMismatch",
    "RecipeMismatch",
    "Cancelled",
    "ExecutionFailed",
    "DirtyBuild",
    "TranslationUnsupported",
    "TranslationMalformed",
    "AutomaticPrototypeRequired",
};

// The last enumerator has value 24, so 25 names are needed. This catches an enumerator added
// before the last one, but not two swapped names; their order must be kept by hand.
static_assert(static_cast<std::size_t>(NativeRelinkGateCode::AutomaticPrototypeRequired) + 1 ==
              k_code_names.size());

}  // namespace

std::string_view code_name(NativeRelinkGateCode code) {
    return k_code_names[static_cast<std::size_t>(code)];
}

Error gate_error_to_error(NativeRelinkGateError error) {
    return Error{fmt::format("{}: {}", code_name(error.code), error.detail)};
}

// Unlike the plain form, the detail passes through debug_quoted_text here.
std::string diagnostic_text(const NativeRelinkGateError& error) {
    return fmt::format("NativeRelinkGateError {{ code: {}, detail: {} }}", code_name(error.code),
                       text::debug_quoted_text(error.detail, text::NulEscape::short_form));
}

}  // namespace zarn::engine::native_relink
