#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

// The one error value of the SAMD NativeRelink path: a kind from a fixed list and an English message.
namespace zarn::engine::native_relink::samd {

enum class SamdNativeRelinkErrorKind {
    IntentDenied,
    ProfileDenied,
    ResetRequired,
    InvalidManifest,
    InvalidAccessKey,
    InvalidSeal,
    InvalidPath,
    UnsafeFilesystemEntry,
    MissingFile,
    EmptyFile,
    FileTooLarge,
    CommandGraphMismatch,
    ToolOutsideManagedRoot,
    UnsupportedCapabilityGraph,
    TranslationUnsupported,
    DepfileAmbiguous,
    DepfileUnsafe,
    Cancelled,
    ExecutionFailed,
    OutputTooLarge,
    DirtyBuild,
};

struct SamdNativeRelinkError {
    SamdNativeRelinkErrorKind kind = SamdNativeRelinkErrorKind::InvalidManifest;
    std::string message;

    friend bool operator==(const SamdNativeRelinkError&, const SamdNativeRelinkError&) = default;
};

template <class T>
using SamdResult = std::expected<T, SamdNativeRelinkError>;

// The refusal of a SAMD check, for `return refuse(...)`.
inline std::unexpected<SamdNativeRelinkError> refuse(SamdNativeRelinkErrorKind kind, std::string message) {
    return std::unexpected(SamdNativeRelinkError{kind, std::move(message)});
}

std::string_view kind_name(SamdNativeRelinkErrorKind kind);

// "<kind name>: <message>".
std::string display_text(const SamdNativeRelinkError& error);

}  // namespace zarn::engine::native_relink::samd
