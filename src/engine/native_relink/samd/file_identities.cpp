/*
 * Adapts the shared AVR path guards and hashing to SAMD result and error types. Build files are
 * identified relative to the build directory, external tools by canonical path, both with size and
 * SHA-256. Errors from the guards pass through samd_error_of, so callers see a single error
 * vocabulary. The path key and role names at the end are the common spelling used by the command
 * graph checks.
 */
#include "engine/native_relink/samd/file_identities.hpp"

#include <system_error>

#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::native_relink::samd {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;
using Kind = SamdNativeRelinkErrorKind;

// Only the code is mapped; the detail text is passed on unchanged. Several gate codes share one
// kind, so the original code cannot be recovered from the result.
SamdNativeRelinkError samd_error_of(const NativeRelinkGateError& error) {
    const Kind kind = [&] {
        switch (error.code) {
            case Code::InvalidPath:
                return Kind::InvalidPath;
            case Code::UnsafeFilesystemEntry:
                return Kind::UnsafeFilesystemEntry;
            case Code::MissingFile:
                return Kind::MissingFile;
            case Code::EmptyFile:
                return Kind::EmptyFile;
            case Code::ToolOutsideManagedRoot:
                return Kind::ToolOutsideManagedRoot;
            case Code::Cancelled:
                return Kind::Cancelled;
            case Code::ExecutionFailed:
                return Kind::ExecutionFailed;
            case Code::DirtyBuild:
                return Kind::DirtyBuild;
            case Code::TranslationUnsupported:
            case Code::TranslationMalformed:
            case Code::AutomaticPrototypeRequired:
                return Kind::TranslationUnsupported;
            case Code::UnsupportedCommand:
            case Code::UnresolvedProperty:
            case Code::RecipeMismatch:
                return Kind::CommandGraphMismatch;
            // Codes without a case of their own end here, and because of this default a compiler's
            // switch warning will not normally point out a newly added one.
            default:
                return Kind::InvalidManifest;
        }
    }();
    return {kind, error.detail};
}

SamdResult<fs::path> resolve_managed_directory(const fs::path& path) {
    return from_gate(avr::require_ordinary_directory(path));
}

SamdResult<fs::path> resolve_managed_file(const fs::path& path, const Paths& roots) {
    return from_gate(avr::require_within_managed_roots(path, roots));
}

SamdResult<documents::SamdFileIdentity> samd_build_file_identity(const fs::path& path,
                                                                 const fs::path& build_dir) {
    auto identity = avr::file_identity_below_root(path, build_dir);
    if (!identity) {
        return std::unexpected(samd_error_of(identity.error()));
    }
    return documents::SamdFileIdentity{identity->relative_path, identity->size, identity->sha256};
}

// Identifies the file again and compares the result with the record; label only names the file in
// the message. DirtyBuild means the file was read and differs, while a failure to read it keeps
// its own error kind.
SamdResult<void> check_samd_build_identity_unchanged(const fs::path& build_dir,
                                                     const documents::SamdFileIdentity& recorded,
                                                     std::string_view label) {
    // The recorded path is relative, so it is joined to build_dir and then checked again to lie
    // below it.
    const auto current = ZARN_TRY(samd_build_file_identity(build_dir / recorded.relative_path, build_dir));
    if (current != recorded) {
        return refuse(Kind::DirtyBuild, std::string(label) + " content identity changed");
    }
    return {};
}

SamdResult<documents::SamdExternalFileIdentity> samd_external_file_identity(const fs::path& path,
                                                                            const Paths& roots) {
    const fs::path canonical = ZARN_TRY(resolve_managed_file(path, roots));
    const auto look = platform::fs::disk::entry(canonical, platform::fs::disk::Links::follow);
    const std::uint64_t size = look.size;
    // Anything that is not a regular file is refused with the same kind as a file of zero bytes,
    // before time is spent on hashing.
    if (look.kind != platform::fs::disk::Kind::file || size == 0) {
        return refuse(Kind::EmptyFile, "required file is empty or unreadable: " + canonical.string());
    }
    auto digest = avr::hash_file_sha256(canonical);
    if (!digest) {
        return std::unexpected(samd_error_of(digest.error()));
    }
    // File names may hold bytes that are not UTF-8, so the recorded path is converted; the file
    // itself was read by the unconverted one.
    return documents::SamdExternalFileIdentity{text::to_valid_utf8(canonical.string()), size,
                                               *std::move(digest)};
}

// Trims trailing slashes but stops at a root: "/a/b//" becomes "/a/b", "/" stays because its
// length is 1, and "C:/" stays because it has three characters with a colon second.
std::string samd_path_key(const fs::path& path) {
    std::string key = avr::native_relink_path_key(path.string());
    while (key.size() > 1 && key.back() == '/' && !(key.size() == 3 && key[1] == ':')) {
        key.pop_back();
    }
    return key;
}

// The table follows the numeric order of the roles and is indexed without a bounds check, so both
// must change together. The names also feed samd_command_graph_sha256, so renaming one changes the
// digests as well as the messages.
std::string_view samd_role_display_name(documents::SamdCommandRole role) {
    static constexpr std::string_view k_names[] = {"CompileSketch", "Link", "ObjcopyBin", "ObjcopyHex",
                                                   "Size"};
    return k_names[static_cast<std::size_t>(role)];
}

}  // namespace zarn::engine::native_relink::samd
