#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <type_traits>

#include "engine/documents/samd_native_relink_manifest.hpp"
#include "engine/native_relink/gate_error.hpp"
#include "engine/native_relink/samd/release_inputs.hpp"
#include "engine/native_relink/samd/samd_error.hpp"

// The files SAMD NativeRelink trusts, each reached through the shared NativeRelink path guards.
namespace zarn::engine::native_relink::samd {

// A shared guard's refusal as the SAMD error of the same meaning.
SamdNativeRelinkError samd_error_of(const NativeRelinkGateError& error);

// A shared guard's result as a SAMD result; `kind`, when given, replaces every kind but Cancelled.
template <class T>
SamdResult<T> from_gate(std::expected<T, NativeRelinkGateError> result,
                        std::optional<SamdNativeRelinkErrorKind> kind = std::nullopt) {
    if (!result) {
        SamdNativeRelinkError error = samd_error_of(result.error());
        if (kind && error.kind != SamdNativeRelinkErrorKind::Cancelled) {
            error.kind = *kind;
        }
        return std::unexpected(std::move(error));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return *std::move(result);
    }
}

// The canonical path of an existing folder that is itself no link.
SamdResult<std::filesystem::path> resolve_managed_directory(const std::filesystem::path& path);

// The canonical path of a non-empty ordinary file inside one of the roots, with no link below it.
SamdResult<std::filesystem::path> resolve_managed_file(const std::filesystem::path& path, const Paths& roots);

// A non-empty file of the canonical build folder: its path relative to it, size and digest.
SamdResult<documents::SamdFileIdentity> samd_build_file_identity(const std::filesystem::path& path,
                                                                 const std::filesystem::path& build_dir);

// Nothing while the file the recorded identity names below the build folder is still that file;
// `label` + " content identity changed" when its path, size or digest differs.
SamdResult<void> check_samd_build_identity_unchanged(const std::filesystem::path& build_dir,
                                                     const documents::SamdFileIdentity& recorded,
                                                     std::string_view label);

// A non-empty file inside one of the roots: its canonical path, size and digest.
SamdResult<documents::SamdExternalFileIdentity> samd_external_file_identity(const std::filesystem::path& path,
                                                                            const Paths& roots);

}  // namespace zarn::engine::native_relink::samd
