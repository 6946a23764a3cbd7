#pragma once

#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::engine::native_relink {

// What a gate check (files, paths, compile commands) refused before a build is trusted.
enum class NativeRelinkGateCode {
    InvalidManifest,
    InvalidPath,
    UnsafeFilesystemEntry,
    MissingFile,
    EmptyFile,
    UnsupportedCommand,
    UnresolvedProperty,
    ToolOutsideManagedRoot,
    CcdbEmpty,
    CcdbAmbiguous,
    CcdbUnsupportedEntry,
    CcdbResponseFileUnsupported,
    CcdbOutputOutsideBuild,
    MissingSketchEntry,
    MultipleSketchEntries,
    NonCoreObject,
    OptimizationMismatch,
    LtoMismatch,
    RecipeMismatch,
    Cancelled,
    ExecutionFailed,
    DirtyBuild,
    TranslationUnsupported,
    TranslationMalformed,
    AutomaticPrototypeRequired,
};

struct NativeRelinkGateError {
    NativeRelinkGateCode code = NativeRelinkGateCode::InvalidManifest;
    std::string detail;  // paths, counts, names

    friend bool operator==(const NativeRelinkGateError&, const NativeRelinkGateError&) = default;
};

std::string_view code_name(NativeRelinkGateCode code);

// The plain error callers report further: "<code name>: <detail>".
Error gate_error_to_error(NativeRelinkGateError error);

// The form printed for diagnosis only: NativeRelinkGateError { code: <name>, detail: "<detail>" }.
std::string diagnostic_text(const NativeRelinkGateError& error);

}  // namespace zarn::engine::native_relink
