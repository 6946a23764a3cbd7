#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "platform/fs/path_guard.hpp"

// The guards every file NativeRelink reads as evidence, hashes or replaces passes first: absolute,
// without "..", below a managed root by its text and again once resolved, and no link on the way down.
namespace zarn::engine::native_relink::avr {

using Paths = std::vector<std::filesystem::path>;

// The platform guard's refusal as a gate refusal of the matching kind.
NativeRelinkGateError gate_error_of(platform::fs::GuardError error);

GateResult<std::filesystem::path> normalize_absolute_path(const std::filesystem::path& path);

// The canonical path of an existing folder that is itself no link.
GateResult<std::filesystem::path> require_ordinary_directory(const std::filesystem::path& path);

// Every root as an ordinary folder, canonical, sorted by path key, each key once.
GateResult<Paths> canonical_managed_roots(const Paths& roots);

// The part of `path` below `root`, compared component by component; none when `root` is no prefix.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& root);

// The path itself or its nearest ancestor whose path key is one of `keys`.
std::optional<std::filesystem::path> ancestor_with_key(const std::filesystem::path& path,
                                                       const std::set<std::string>& keys);

// Refuses a link on any entry from just below `root` down to `path`; `root` itself is not inspected.
GateResult<void> reject_reparse_components(const std::filesystem::path& path,
                                           const std::filesystem::path& root);

// The canonical path of a non-empty ordinary file that lies inside one of the roots, lexically and
// once resolved, with no link below that root.
GateResult<std::filesystem::path> require_within_managed_roots(const std::filesystem::path& path,
                                                               const Paths& roots);

// The roots of `require_within_managed_roots` resolved once for the many files one operation checks
// against them: each check then resolves only its own file, with the same refusals in the same order.
// The folders below a root that one operation's files share (the Core's and the toolchain's headers)
// are each inspected once for it.
class ManagedRoots {
public:
    explicit ManagedRoots(const Paths& roots);

    GateResult<std::filesystem::path> require_within(const std::filesystem::path& path) const;

private:
    // The folders below a root found to be no link, by their normalized text.
    struct CheckedFolders {
        std::mutex lock;
        std::set<std::string> texts;
    };

    GateResult<void> reject_reparse_components(const std::filesystem::path& path,
                                               const std::filesystem::path& root) const;

    GateResult<std::set<std::string>> m_keys;  // of the normalized roots
    GateResult<std::map<std::string, std::filesystem::path>> m_canonical;  // by normalized text
    std::shared_ptr<CheckedFolders> m_checked = std::make_shared<CheckedFolders>();
};

// The committed source backup's bytes, read as the non-empty ordinary file it must be in its folder.
GateResult<std::string> read_committed_source_backup(const std::filesystem::path& backup);

// SHA-256 of the file's bytes as 64 lower-case hexadecimal characters.
GateResult<std::string> hash_file_sha256(const std::filesystem::path& path);

// Path relative to `root` (forward slashes), size and digest of a non-empty file below `root`.
GateResult<documents::NativeRelinkFileIdentity> file_identity_below_root(const std::filesystem::path& path,
                                                                         const std::filesystem::path& root);

// Nothing when the file below `root` still has the identity `expected`; a DirtyBuild refusal that
// starts with `label` otherwise.
GateResult<void> revalidate_file_identity(const std::filesystem::path& root,
                                          const documents::NativeRelinkFileIdentity& expected,
                                          std::string_view label);

// `file_identity_below_root` and `revalidate_file_identity` for the many files one operation takes
// below one root: the root is resolved once for all of them, with the same refusals in the same order.
class FilesBelowRoot {
public:
    explicit FilesBelowRoot(const std::filesystem::path& root);

    GateResult<documents::NativeRelinkFileIdentity> identity(const std::filesystem::path& path) const;
    GateResult<void> revalidate(const documents::NativeRelinkFileIdentity& expected,
                                std::string_view label) const;

private:
    std::filesystem::path m_root;
    ManagedRoots m_managed;
    GateResult<std::filesystem::path> m_canonical;
};

// Removes a dirty build: the build folder when it is a direct child of `managed_root` reached without a
// link, then the source backup, the manifest and the dirty marker, in that order. True when all are gone;
// the marker goes last, so a false answer leaves it for the next attempt.
bool clean_managed_build_dir(const std::filesystem::path& source_backup,
                             const std::filesystem::path& manifest, const std::filesystem::path& dirty_marker,
                             const std::filesystem::path& build_folder,
                             const std::filesystem::path& managed_root);

}  // namespace zarn::engine::native_relink::avr
