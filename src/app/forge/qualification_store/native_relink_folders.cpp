/*
 * Answers whether a qualifications root holds a folder for a given target and adapter row, and
 * which folder that is. The probe and the resolver search alike: they ask the hint index first,
 * take a current index without a match as a final no, and list the root on disk when the index
 * cannot answer. An entry found on disk counts once it proves to be a real directory directly
 * below the canonical root and its report yields the wanted key. The code keeps no state of its
 * own; what is remembered between calls lives in the hint index.
 */
#include "app/forge/qualification_store/native_relink_folders.hpp"

#include <system_error>
#include <vector>

#include "app/forge/qualification_store/native_relink_hints.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_portable_selection_limit = 512;
constexpr std::size_t k_local_selection_limit = 1024;

// A real directory directly below the canonical root: its canonical path.
std::optional<fs::path> plain_child_folder(const platform::fs::FolderEntry& entry,
                                           const fs::path& canonical_root) {
    if (entry.kind != platform::fs::disk::Kind::folder) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path canonical = fs::canonical(entry.path, error);
    // With a canonical root of /q, an entry that resolves to /other/a has the parent /other and is
    // dropped, so a folder outside the root cannot stand in for one inside it.
    if (error || canonical.parent_path() != canonical_root) {
        return std::nullopt;
    }
    return canonical;
}

bool qualifies(const platform::fs::FolderEntry& entry, const fs::path& canonical_root,
               const NativeRelinkTarget& target, const NativeRelinkAdapter& adapter) {
    const auto folder = plain_child_folder(entry, canonical_root);
    return folder && has_native_relink_local_qualification(*folder, target, adapter);
}

}  // namespace

bool has_native_relink_local_qualification(const fs::path& folder, const NativeRelinkTarget& target,
                                           const NativeRelinkAdapter& adapter) {
    // An unreadable or inconsistent folder yields no key, and an empty optional never equals a
    // key, so it does not qualify.
    return read_native_relink_hint_key(folder) ==
           NativeRelinkHintKey{target.fqbn, target.core_version, target.cli_version, target.toolchain_key,
                               std::string(adapter.adapter_id)};
}

NativeRelinkRootStatus probe_native_relink_qualification_root(const fs::path& root,
                                                              const fs::path& canonical_root,
                                                              const NativeRelinkTarget& target,
                                                              const NativeRelinkAdapter& adapter,
                                                              std::size_t entry_limit) {
    if (lookup_native_relink_hint(root, canonical_root, target, adapter)) {
        return NativeRelinkRootStatus::qualified;
    }
    // Reached when the index named no folder. If it is also current, the root is not listed at
    // all.
    if (native_relink_hints_are_current(root, canonical_root)) {
        return NativeRelinkRootStatus::absent;
    }
    // Every entry is listed before any is judged: a crowded root does not decide, whatever it holds.
    const auto entries = platform::fs::folder_entries(root);
    if (!entries) {
        return NativeRelinkRootStatus::unreadable;
    }
    // The limit itself is still allowed: with a limit of 512, 512 entries are judged and 513 are
    // not, even if the first would match.
    if (entries->size() > entry_limit) {
        return NativeRelinkRootStatus::too_many_entries;
    }
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (qualifies(entry, canonical_root, target, adapter)) {
            return NativeRelinkRootStatus::qualified;
        }
    }
    return NativeRelinkRootStatus::absent;
}

std::optional<fs::path> resolve_native_relink_qualification_folder(
    const std::optional<fs::path>& named_folder, const fs::path& root, const fs::path& canonical_root,
    const NativeRelinkTarget& target, const NativeRelinkAdapter& adapter, bool portable) {
    // A named folder is returned as it is, without a check here against root, target or adapter.
    if (named_folder) {
        return named_folder;
    }
    if (auto hinted = lookup_native_relink_hint(root, canonical_root, target, adapter)) {
        return hinted;
    }
    if (native_relink_hints_are_current(root, canonical_root)) {
        return std::nullopt;
    }
    const std::size_t limit = portable ? k_portable_selection_limit : k_local_selection_limit;
    const auto entries = platform::fs::folder_entries(root);
    if (!entries) {
        return std::nullopt;
    }
    std::size_t count = 0;
    for (const platform::fs::FolderEntry& entry : *entries) {
        // Entries of every kind count, plain files too. With the portable limit of 512 a match at
        // entry 512 is still returned, while entry 513 ends the search. Unlike the probe, a
        // crowded root can therefore yield a folder found early.
        if (++count > limit) {
            return std::nullopt;
        }
        if (qualifies(entry, canonical_root, target, adapter)) {
            // The path is resolved a second time, so the result is empty if the folder disappeared
            // since it qualified.
            return plain_child_folder(entry, canonical_root);
        }
    }
    return std::nullopt;
}

}  // namespace zarn::app::forge
