/*
 * Turns a path into the canonical path of a file below a managed root, or into a refusal with a
 * gate code, and takes the identity of files that pass. A check goes from text to disk: the path
 * is normalized, matched to a root by its text, walked downwards for links, and then mapped onto
 * the root's resolved folder and inspected there. `ManagedRoots` and `FilesBelowRoot` keep the
 * resolved roots, or the refusal met while resolving them, and report such a refusal when a file
 * is checked. Free functions with the same job build one of these objects for a single call.
 * Deleting a build folder relies on the same guards.
 */
#include "engine/native_relink/avr/path_guards.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "engine/documents/native_relink_manifest.hpp"
#include "engine/native_relink/avr/manifest_validation.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/ordinary_file.hpp"

namespace zarn::engine::native_relink::avr {

namespace fs = std::filesystem;
using documents::NativeRelinkFileIdentity;
using Code = NativeRelinkGateCode;

namespace {

std::string errno_text(int error) {
    return platform::fs::SystemError{error}.text();
}

// For comparison, not for opening files: a name that contains a backslash gets the same key as a
// path with a slash in that place.
std::string key_of(const fs::path& path) {
    return native_relink_path_key(path.string());
}

}  // namespace

NativeRelinkGateError gate_error_of(platform::fs::GuardError error) {
    using platform::fs::GuardFailure;
    // The fallback for each failure kind not singled out below.
    Code code = Code::InvalidPath;
    if (error.kind == GuardFailure::unsafe_filesystem_entry) {
        code = Code::UnsafeFilesystemEntry;
    } else if (error.kind == GuardFailure::missing_file) {
        code = Code::MissingFile;
    }
    return NativeRelinkGateError{code, std::move(error.message)};
}

GateResult<fs::path> normalize_absolute_path(const fs::path& path) {
    // The full qualification matters: the bare name would find this function again and recurse
    // without end.
    auto normalized = platform::fs::normalize_absolute_path(path);
    if (!normalized) {
        return std::unexpected(gate_error_of(std::move(normalized).error()));
    }
    return *std::move(normalized);
}

GateResult<fs::path> require_ordinary_directory(const fs::path& path) {
    auto canonical = platform::fs::require_ordinary_directory(path);
    if (!canonical) {
        return std::unexpected(gate_error_of(std::move(canonical).error()));
    }
    return *std::move(canonical);
}

GateResult<Paths> canonical_managed_roots(const Paths& roots) {
    // Refused here, since the loop below would otherwise turn an empty list into a successful
    // empty result.
    if (roots.empty()) {
        return refuse(Code::InvalidPath, "no managed roots were supplied");
    }
    Paths canonical;
    for (const fs::path& root : roots) {
        canonical.push_back(ZARN_TRY(require_ordinary_directory(root)));
    }
    // `unique` drops only neighbours with equal keys, so the list must first be sorted by that
    // same key. The stable sort makes the survivor of each group the root that was supplied first.
    std::ranges::stable_sort(canonical, {}, key_of);
    const auto [first, last] = std::ranges::unique(canonical, {}, key_of);
    canonical.erase(first, last);
    return canonical;
}

// Comparing whole components keeps "/a/bc" from counting as below "/a/b". For "/a/b/c" and the
// root "/a/b/" the result is "c". Equal paths give an empty path, which is a match and differs
// from no result. The comparison is purely lexical and reads nothing from disk.
std::optional<fs::path> path_below(const fs::path& path, const fs::path& root) {
    auto part = path.begin();
    for (const fs::path& component : root) {
        if (component.empty()) {
            continue;  // the empty name a trailing separator leaves
        }
        if (part == path.end() || *part != component) {
            return std::nullopt;
        }
        ++part;
    }
    fs::path rest;
    for (; part != path.end(); ++part) {
        // Appending the empty name of a trailing separator would put a slash at the end of the
        // result.
        if (!part->empty()) {
            rest /= *part;
        }
    }
    return rest;
}

namespace {

// An absolute UTF-8 path text with single forward slashes and no trailing one: each of its ancestors is
// the text up to one of its slashes, and that text is the ancestor's path key.
bool is_plain_absolute_text(std::string_view text) {
    // The size test admits "/" itself, whose one slash is both first and last. A backslash is
    // excluded because the path key turns it into "/", so the text would no longer equal its own
    // key.
    return text.starts_with('/') && (text.size() == 1 || !text.ends_with('/')) &&
           text.find("//") == std::string_view::npos && text.find('\\') == std::string_view::npos &&
           text::is_valid_utf8(text);
}

// Joins a path and one of its components as text: a path joined component by component is parsed again
// at every step.
void append_component(std::string& path, const fs::path& component) {
    // Without the test for a trailing slash, the root "/" plus "usr" would become "//usr" and
    // match no remembered text.
    if (!path.empty() && !path.ends_with('/')) {
        path += '/';
    }
    path += component.native();
}

}  // namespace

std::optional<fs::path> ancestor_with_key(const fs::path& path, const std::set<std::string>& keys) {
    const std::string& text = path.native();
    // Such a text is its own key, so ancestors can be looked up by shortening the string, without
    // building a path and a key for each.
    if (is_plain_absolute_text(text)) {
        std::string candidate;
        // Starts with the full text and shortens it, so with nested roots the deepest one wins.
        for (std::size_t end = text.size();;) {
            candidate.assign(text, 0, end);
            if (keys.contains(candidate)) {
                return fs::path(candidate);
            }
            if (end == 1) {
                return std::nullopt;
            }
            // For "/a/bc" the ends are 5, 2 and 1, giving "/a/bc", "/a" and "/". A slash at
            // position 0 must leave length 1, or the file system root would become an empty text
            // and the stop test above would be missed.
            const std::size_t slash = text.rfind('/', end - 1);
            end = slash == 0 ? 1 : slash;
        }
    }
    // Other texts need a real key at each step. The loop ends where a path is its own parent,
    // which holds for "/" and for the empty path that a relative one shrinks to.
    for (fs::path candidate = path;; candidate = candidate.parent_path()) {
        if (keys.contains(key_of(candidate))) {
            return candidate;
        }
        if (candidate == candidate.parent_path()) {
            return std::nullopt;
        }
    }
}

GateResult<void> reject_reparse_components(const fs::path& path, const fs::path& root) {
    const std::optional<fs::path> rest = path_below(path, root);
    if (!rest) {
        return refuse(Code::InvalidPath,
                      fmt::format("{} is outside managed root {}", path.string(), root.string()));
    }
    std::string accumulated = root.native();
    // Goes from the top down, so a link is met before anything is looked up through it. When
    // `path` equals `root` there is nothing to walk and the result is success.
    for (const fs::path& component : *rest) {
        append_component(accumulated, component);
        struct stat status {};
        // Has to report the entry itself and not its target, or the link test below could never be
        // true. An entry that cannot be inspected refuses the whole path, so a missing file does
        // not pass.
        if (platform::fs::disk::look(accumulated.c_str(), status) != 0) {
            return refuse(Code::MissingFile,
                          fmt::format("cannot inspect {}: {}", accumulated, errno_text(errno)));
        }
        if (S_ISLNK(status.st_mode)) {
            return refuse(Code::UnsafeFilesystemEntry,
                          fmt::format("reparse/symlink component rejected: {}", accumulated));
        }
    }
    return {};
}

namespace {

GateResult<std::set<std::string>> normalized_root_keys(const Paths& roots) {
    std::set<std::string> keys;
    for (const fs::path& root : roots) {
        keys.insert(key_of(ZARN_TRY(normalize_absolute_path(root))));
    }
    return keys;
}

// Each root's canonical folder by its normalized text, refused as `canonical_managed_roots` refuses.
GateResult<std::map<std::string, fs::path>> canonical_roots_by_text(const Paths& roots) {
    if (roots.empty()) {
        return refuse(Code::InvalidPath, "no managed roots were supplied");
    }
    std::map<std::string, fs::path> canonical;
    for (const fs::path& root : roots) {
        fs::path resolved = ZARN_TRY(require_ordinary_directory(root));
        // A root that cannot be normalized is skipped without a refusal, because
        // `normalized_root_keys` has already failed on it and `require_within` reports that result
        // first.
        if (auto normalized = normalize_absolute_path(root)) {
            // Keyed by the exact text and not by the path key, as `require_within` looks up the
            // literal ancestor it found. A root given twice keeps its first entry.
            canonical.emplace(normalized->string(), std::move(resolved));
        }
    }
    return canonical;
}

}  // namespace

// A constructor has no result to return, so both members store their refusal. Keeping them apart
// lets `require_within` report a bad root text before the path is matched, and a bad root folder
// only after the walk for links.
ManagedRoots::ManagedRoots(const Paths& roots)
    : m_keys(normalized_root_keys(roots)), m_canonical(canonical_roots_by_text(roots)) {}

GateResult<fs::path> require_within_managed_roots(const fs::path& path, const Paths& roots) {
    return ManagedRoots(roots).require_within(path);
}

GateResult<void> ManagedRoots::reject_reparse_components(const fs::path& path, const fs::path& root) const {
    const std::optional<fs::path> rest = path_below(path, root);
    if (!rest) {
        // The free function finds the same mismatch, so this call serves to produce its refusal.
        return avr::reject_reparse_components(path, root);
    }
    // The deepest folder already found to be no link; the components below it are inspected as
    // `reject_reparse_components` inspects them, and the folders among them remembered.
    std::vector<std::string> folders;
    std::string accumulated = root.native();
    for (const fs::path& component : *rest) {
        // For the root "/r" and the path "/r/a/b/c.h" this collects "/r/a", "/r/a/b" and
        // "/r/a/b/c.h".
        append_component(accumulated, component);
        folders.push_back(accumulated);
    }
    // The path is the root itself. Returning here also protects `pop_back`, which must not be
    // called on an empty vector.
    if (folders.empty()) {
        return {};
    }
    folders.pop_back();  // the file itself is inspected every time
    fs::path checked = root;
    {
        // The lock covers only the lookup, not the disk access that follows. Two threads may
        // therefore inspect the same folder, which costs time but does no harm, since the set
        // keeps each text once.
        const std::lock_guard guard(m_checked->lock);
        // Searches from the deepest folder up. One hit is enough: texts are added only after a
        // complete walk, so the folders between the root and the hit were inspected as well.
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
            if (m_checked->texts.contains(*folder)) {
                checked = *folder;
                break;
            }
        }
    }
    // The `avr::` prefix selects the free function; the bare name would mean this member. With
    // "/r/a" remembered, only "b" and "c.h" of the example are inspected.
    ZARN_TRY(avr::reject_reparse_components(path, checked));
    const std::lock_guard guard(m_checked->lock);
    // Reached only when the walk found no link, so a refused path leaves nothing behind. Entries
    // are never dropped, and copies of the object share them, so a folder's answer lasts as long
    // as they do; use a new object for a new operation.
    m_checked->texts.insert(folders.begin(), folders.end());
    return {};
}

GateResult<fs::path> ManagedRoots::require_within(const fs::path& path) const {
    // The file's own path is judged first, so a malformed path is reported even when the roots are
    // bad too.
    const fs::path normalized = ZARN_TRY(normalize_absolute_path(path));
    if (!m_keys) {
        return std::unexpected(m_keys.error());
    }
    const std::optional<fs::path> lexical_root = ancestor_with_key(normalized, *m_keys);
    if (!lexical_root) {
        return refuse(Code::ToolOutsideManagedRoot,
                      fmt::format("file is lexically outside managed roots: {}", normalized.string()));
    }
    // Must succeed before the canonical path is put together below, which assumes that no
    // component under the root redirects elsewhere.
    ZARN_TRY(reject_reparse_components(normalized, *lexical_root));
    if (!m_canonical) {
        return std::unexpected(m_canonical.error());
    }
    // No entry below the root is a link, so the file resolves to the resolved root joined with the rest:
    // no second walk, and no resolving every folder above the root again for each file. A folder whose
    // key only equals a root's (a backslash in a name) is not that root.
    const auto root = m_canonical->find(lexical_root->string());
    if (root == m_canonical->end()) {
        return refuse(Code::ToolOutsideManagedRoot,
                      fmt::format("file escaped managed roots: {}", normalized.string()));
    }
    // With "/data" a link to "/mnt/d" and the root "/data/r", the file "/data/r/x.o" becomes
    // "/mnt/d/r/x.o". `path_below` has a value here, because the walk above would have refused the
    // same pair without one.
    const fs::path canonical = root->second / *path_below(normalized, *lexical_root);
    struct stat status {};
    if (platform::fs::disk::look(canonical.c_str(), status) != 0) {
        return refuse(Code::MissingFile,
                      fmt::format("cannot inspect file {}: {}", canonical.string(), errno_text(errno)));
    }
    // Comes before the size test, since the size of a folder or device says nothing about content.
    // A path equal to its root ends here, being a folder.
    if (!S_ISREG(status.st_mode)) {
        return refuse(Code::UnsafeFilesystemEntry,
                      fmt::format("not an ordinary regular file: {}", canonical.string()));
    }
    if (status.st_size == 0) {
        return refuse(Code::EmptyFile, fmt::format("file is empty: {}", canonical.string()));
    }
    return canonical;
}

GateResult<std::string> read_committed_source_backup(const fs::path& backup) {
    if (!backup.has_parent_path()) {
        return refuse(Code::InvalidPath, "source backup has no parent");
    }
    // The backup's own folder serves as the only root, so the file is its direct child and must
    // itself be no link.
    const fs::path inside = ZARN_TRY(require_within_managed_roots(backup, {backup.parent_path()}));
    auto bytes =
        platform::fs::read_regular_file_bounded(inside, documents::k_native_relink_manifest_max_bytes);
    // Each failure of the bounded read gets the same code, and only the message tells the cause.
    if (!bytes) {
        return refuse(Code::MissingFile,
                      fmt::format("cannot read committed source backup: {}", bytes.error().message));
    }
    return *std::move(bytes);
}

GateResult<std::string> hash_file_sha256(const fs::path& path) {
    // Follows a link in the last component, so refusing links is left to the caller; `identity`
    // passes a path that has been through `require_within`.
    auto file = platform::fs::open_ordinary_file(path, platform::fs::FinalLink::follow);
    if (!file) {
        return refuse(Code::MissingFile, fmt::format("cannot open {}: {}", path.string(),
                                                     platform::fs::open_error_text(file.error())));
    }
    // Hashes through the open file and not by path, so a rename in the meantime cannot switch the
    // file being read.
    auto digest = platform::fs::sha256_of_open_file(*file);
    if (!digest) {
        return refuse(Code::InvalidPath,
                      fmt::format("cannot hash {}: {}", path.string(), digest.error().system.text()));
    }
    return *std::move(digest);
}

GateResult<NativeRelinkFileIdentity> file_identity_below_root(const fs::path& path, const fs::path& root) {
    return FilesBelowRoot(root).identity(path);
}

GateResult<void> revalidate_file_identity(const fs::path& root, const NativeRelinkFileIdentity& expected,
                                          std::string_view label) {
    return FilesBelowRoot(root).revalidate(expected, label);
}

// The resolved root is kept next to `m_managed`, because `require_within` returns a full canonical
// path from which `identity` has to cut that root.
FilesBelowRoot::FilesBelowRoot(const fs::path& root)
    : m_root(root), m_managed(Paths{root}), m_canonical(require_ordinary_directory(root)) {}

GateResult<NativeRelinkFileIdentity> FilesBelowRoot::identity(const fs::path& path) const {
    const fs::path canonical = ZARN_TRY(m_managed.require_within(path));
    if (!m_canonical) {
        return std::unexpected(m_canonical.error());
    }
    // Both sides are resolved, so a link above the root does not make the file appear to lie
    // outside it.
    const std::optional<fs::path> rest = path_below(canonical, *m_canonical);
    if (!rest) {
        return refuse(Code::InvalidPath,
                      fmt::format("file identity escaped identity root: {}", path.string()));
    }
    const std::string relative = slash_form(rest->string());
    // A file can exist below the root and still have a name the rule refuses, such as one with a
    // tab. It then gets no identity.
    if (!is_safe_relative_path(relative)) {
        return refuse(Code::InvalidPath, fmt::format("file identity has unsafe relative path: {}", relative));
    }
    struct stat status {};
    if (platform::fs::disk::look_following(canonical.c_str(), status) != 0) {
        return refuse(Code::MissingFile,
                      fmt::format("cannot inspect {}: {}", canonical.string(), errno_text(errno)));
    }
    if (status.st_size == 0) {
        return refuse(Code::EmptyFile, fmt::format("required file is empty: {}", canonical.string()));
    }
    std::string digest = ZARN_TRY(hash_file_sha256(canonical));
    return NativeRelinkFileIdentity{relative, static_cast<std::uint64_t>(status.st_size), std::move(digest)};
}

GateResult<void> FilesBelowRoot::revalidate(const NativeRelinkFileIdentity& expected,
                                            std::string_view label) const {
    const fs::path joined = m_root / expected.relative_path;
    auto fresh = identity(joined);
    if (!fresh) {
        // Whatever stopped the new identity, the caller sees `DirtyBuild`; the original code
        // survives only inside the detail text.
        return refuse(Code::DirtyBuild,
                      fmt::format("{} cannot be revalidated after the final lease: {}: {}", label,
                                  code_name(fresh.error().code), fresh.error().detail));
    }
    // The digest catches an edit that keeps the size. The relative path must match as text, too,
    // not just lead to the same file.
    if (fresh->size != expected.size || fresh->relative_path != expected.relative_path ||
        fresh->sha256 != expected.sha256) {
        return refuse(Code::DirtyBuild,
                      fmt::format("{} changed after the final lease: {}", label, joined.string()));
    }
    return {};
}

namespace {

// Whether the build folder is a direct child of the managed root, by text and once resolved, with no
// link below the root on the way.
bool is_removable_build_folder(const fs::path& build_folder, const fs::path& managed_root) {
    const auto root = require_ordinary_directory(managed_root);
    const auto build = require_ordinary_directory(build_folder);
    // The two results are tested before they are dereferenced. With the root "/m", the folder
    // "/m/uno" passes, while "/m" itself and "/m/a/uno" do not.
    if (!root || !build || *build == *root || build->parent_path() != *root || !build->has_filename()) {
        return false;
    }
    // The test above sees resolved paths, which hide links. If "/m/x" is a link to "/m", then
    // "/m/x/uno" resolves to the direct child "/m/uno", and only this walk over the given text
    // refuses it.
    const std::optional<fs::path> ancestor = ancestor_with_key(build_folder, {key_of(managed_root)});
    return ancestor && reject_reparse_components(build_folder, *ancestor).has_value();
}

}  // namespace

bool clean_managed_build_dir(const fs::path& source_backup, const fs::path& manifest,
                             const fs::path& dirty_marker, const fs::path& build_folder,
                             const fs::path& managed_root) {
    struct stat status {};
    // A folder that is already gone is no failure: the state files are still removed, so a later
    // attempt can finish one that stopped after the folder.
    if (platform::fs::disk::look_following(build_folder.c_str(), status) == 0) {
        if (!is_removable_build_folder(build_folder, managed_root)) {
            return false;
        }
        std::error_code error;
        // Deletes by the resolved path, and the `error` argument turns a file system failure into
        // a false answer instead of an exception.
        fs::remove_all(*require_ordinary_directory(build_folder), error);
        // Part of the folder may be gone by now. Returning here keeps all three state files, so
        // the build still counts as dirty.
        if (error) {
            return false;
        }
    }
    for (const fs::path& state : {source_backup, manifest, dirty_marker}) {
        if (!remove_state_file(state)) {
            return false;
        }
    }
    return true;
}

}  // namespace zarn::engine::native_relink::avr
