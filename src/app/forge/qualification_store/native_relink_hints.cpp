/*
 * Keeps an in-memory index, shared by the whole process, from canonical qualifications root to the
 * folders that claim each target and adapter row. Preindexing fills it by listing each root and
 * reading the key out of every folder's report; lookups then compare the root's present write time
 * with the one stamped on its entry. An entry that is incomplete or carries another time answers
 * nothing, which sends callers back to the disk. A hit is only a hint: the folder is resolved and
 * its report read again before it is returned. The index is reached through one mutex, and a lock
 * that reports damage makes queries answer as if nothing were indexed.
 */
#include "app/forge/qualification_store/native_relink_hints.hpp"

#include <sys/stat.h>

#include <limits>
#include <map>
#include <system_error>
#include <vector>

#include "app/forge/qualification_store/document_rules.hpp"
#include "app/forge/qualification_store/native_relink_binding.hpp"
#include "app/forge/qualification_store/portable_roots.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

// A root with exactly this many entries is still indexed; one more leaves it marked incomplete.
constexpr std::size_t k_preindex_entry_limit = 1024;

using disk::WriteTime;

struct RootHints {
    // Several folders may claim the same key, so each key holds a list in the order the root was
    // listed.
    std::map<NativeRelinkHintKey, std::vector<fs::path>> hints;
    std::optional<WriteTime> last_write_time;
    // False marks a root that was too crowded to index. Queries then treat it like a root without
    // an entry, not like an empty one.
    bool complete = false;
};

// Keyed by canonical root; paths compare by components.
runtime::PoisonMutex<std::map<fs::path, RootHints>>& hint_index() {
    // The static is built on the first call, and the language makes that initialization
    // thread-safe.
    static runtime::PoisonMutex<std::map<fs::path, RootHints>> index;
    return index;
}

// A root that is a real folder, looked at once without following a link: its version, which tells whether
// it settled, and the write time its index is stamped with.
struct RootLook {
    platform::fs::FileVersion version;
    WriteTime stamp;
};

std::optional<RootLook> look_at_root(const fs::path& root) {
    struct stat status {};
    if (disk::look(root.c_str(), status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    // The same status result supplies both the version and the stamp, so the two describe one
    // moment of the root.
    const platform::fs::FileVersion version{platform::fs::identity_of(status), std::nullopt};
    const auto stamp = disk::Entry{.kind = disk::Kind::folder, .modified = version.own.modified}.write_time();
    if (!stamp) {
        return std::nullopt;
    }
    return RootLook{version, *stamp};
}

// Replaces whatever was held for the root. With a damaged index the new hints are dropped.
void store(const fs::path& canonical_root, RootHints hints) {
    auto index = hint_index().lock();
    if (!index.damaged()) {
        (*index)[canonical_root] = std::move(hints);
    }
}

// An incomplete entry does not count even when its stamp matches, so a crowded root is listed
// again on the next pass.
bool already_current(const fs::path& canonical_root, WriteTime stamp) {
    auto index = hint_index().lock();
    if (index.damaged()) {
        return false;
    }
    const auto found = index->find(canonical_root);
    return found != index->end() && found->second.complete && found->second.last_write_time == stamp;
}

// Lists one root into the index; true when the root is current afterwards. A root changed less than the
// settling time before the listing began may change again with its write time as it was: its listing is
// not kept, and the compiles list the root themselves until a later index finds it settled.
bool index_root(const fs::path& root, const fs::path& canonical_root) {
    // The clock is read before the look. Read afterwards, the time spent looking would count
    // towards the settling time.
    const std::timespec started = platform::fs::file_clock_now();
    const std::optional<RootLook> look = look_at_root(root);
    if (!look || !platform::fs::settled_for_reuse(look->version, started)) {
        return false;
    }
    const WriteTime stamp = look->stamp;
    if (already_current(canonical_root, stamp)) {
        return true;
    }
    // A listing that broke off indexes nothing: the folders it did not reach would be taken as absent.
    const auto listed = platform::fs::folder_entries(root);
    if (!listed) {
        return false;
    }
    if (listed->size() > k_preindex_entry_limit) {
        // The incomplete entry overwrites an earlier complete one, so hints from before the root
        // grew are no longer used.
        store(canonical_root, RootHints{{}, stamp, false});
        return false;
    }
    // The stamp was taken before the listing. If a later change moves the root's write time, the
    // stamp no longer matches and the entry goes stale by itself.
    RootHints hints{{}, stamp, true};
    for (const platform::fs::FolderEntry& entry : *listed) {
        if (entry.kind != disk::Kind::folder) {
            continue;
        }
        std::error_code error;
        fs::path folder = fs::canonical(entry.path, error);
        // Same rule as for a direct search of the root: a folder that resolves to a place outside
        // the canonical root is left out.
        if (error || folder.parent_path() != canonical_root) {
            continue;
        }
        // A folder without a readable key is passed over and does not make the index incomplete.
        if (auto key = read_native_relink_hint_key(folder)) {
            hints.hints[std::move(*key)].push_back(std::move(folder));
        }
    }
    // The lock is taken after all reports are read, so other threads are not held up by this disk
    // work.
    auto index = hint_index().lock();
    if (index.damaged()) {
        return false;
    }
    (*index)[canonical_root] = std::move(hints);
    return true;
}

}  // namespace

// Works in stages, and the first that fails ends it without a key: certificate, fixed report
// texts, adapter row of the board, then the target texts. The same function serves indexing and
// the later check of a hint, so both judge a folder by the same rules.
std::optional<NativeRelinkHintKey> read_native_relink_hint_key(const fs::path& folder) {
    if (!read_native_relink_certificate(folder)) {
        return std::nullopt;
    }
    const auto report = read_json_file_bounded(folder / "report.json", k_document_read_limit);
    const json::Value* target = report ? json_member(*report, "target") : nullptr;
    const json::Value* policy = report ? json_member(*report, "policy") : nullptr;
    // Both pointers point into the report, which must outlive them; the null tests come first
    // because the later steps dereference them.
    if (target == nullptr || policy == nullptr ||
        !text_member_is(*report, "schemaId", "zarn.forge.native-relink-local-qualification-report") ||
        !text_member_is(*report, "operation", "compile") ||
        !text_member_is(*report, "candidateProfile", "native-relink-compile-only")) {
        return std::nullopt;
    }
    const auto board = json_forge_board(*target, "fqbn");
    // The adapter row is derived from the board, and the ids written in the report must then agree
    // with that row. A report cannot pick a row that its own board does not lead to.
    const auto adapter = board ? find_native_relink_adapter(*board) : std::nullopt;
    if (!adapter || !text_member_is(*policy, "id", "zarn-forge-portable-edit-performance-v3") ||
        !text_member_is(*report, "nativeRelinkAdapterId", adapter->adapter_id) ||
        !text_member_is(*report, "nativeRelinkContractId", adapter->engine_contract_id) ||
        !text_member_is(*report, "artifactEquivalencePolicyId", adapter->artifact_equivalence_policy_id)) {
        return std::nullopt;
    }
    auto core_version = json_trimmed_text(*target, "coreVersion");
    auto cli_version = json_trimmed_text(*target, "cliVersion");
    auto toolchain_key = json_trimmed_text(*target, "toolchainKey");
    if (!core_version || !cli_version || !toolchain_key) {
        return std::nullopt;
    }
    // The trimmed board text goes into the key. Keys compare by exact text, so a target must
    // arrive in the same form to match.
    return NativeRelinkHintKey{board->trimmed, std::move(*core_version), std::move(*cli_version),
                               std::move(*toolchain_key), std::string(adapter->adapter_id)};
}

// Takes the toolchain's own root first and then the portable ones. Roots that do not resolve are
// skipped, so a missing folder does not stop the rest.
std::size_t preindex_native_relink_hints(const fs::path& toolchain_root) {
    std::vector<fs::path> roots{toolchain_root / "state" / "qualifications"};
    const std::vector<fs::path> portable = portable_qualification_search_roots();
    roots.insert(roots.end(), portable.begin(), portable.end());
    std::vector<fs::path> seen;
    std::size_t current = 0;
    for (const fs::path& root : roots) {
        std::error_code error;
        const fs::path canonical = fs::canonical(root, error);
        // Two paths to the same directory share a canonical path; the second is skipped so that
        // the root is neither listed nor counted twice.
        if (error || std::ranges::find(seen, canonical) != seen.end()) {
            continue;
        }
        seen.push_back(canonical);
        if (index_root(root, canonical) && current < std::numeric_limits<std::size_t>::max()) {
            ++current;
        }
    }
    return current;
}

bool native_relink_hints_are_current(const fs::path& root, const fs::path& canonical_root) {
    // Links are followed here, so a root reached through a link is judged by the write time of the
    // directory behind it.
    const std::optional<WriteTime> stamp = disk::entry(root, disk::Links::follow).write_time();
    auto index = hint_index().lock();
    if (index.damaged()) {
        return false;
    }
    const auto found = index->find(canonical_root);
    if (found == index->end() || !found->second.complete) {
        return false;
    }
    // A write time that could not be read is empty and never equals the stamp that every complete
    // entry carries.
    return found->second.last_write_time == stamp;
}

std::optional<fs::path> lookup_native_relink_hint(const fs::path& root, const fs::path& canonical_root,
                                                  const NativeRelinkTarget& target,
                                                  const NativeRelinkAdapter& adapter) {
    const std::optional<WriteTime> stamp = disk::entry(root, disk::Links::follow).write_time();
    if (!stamp) {
        return std::nullopt;
    }
    // The matching paths are copied out so that the lock can be released before the disk checks
    // below.
    std::vector<fs::path> candidates;
    {
        auto index = hint_index().lock();
        if (index.damaged()) {
            return std::nullopt;
        }
        const auto found = index->find(canonical_root);
        // Completeness and write time are tested again under this lock, because another thread may
        // have replaced the entry since an earlier query.
        if (found == index->end() || !found->second.complete || found->second.last_write_time != *stamp) {
            return std::nullopt;
        }
        const auto listed = found->second.hints.find(
            NativeRelinkHintKey{target.fqbn, target.core_version, target.cli_version, target.toolchain_key,
                                std::string(adapter.adapter_id)});
        if (listed == found->second.hints.end()) {
            return std::nullopt;
        }
        candidates = listed->second;
    }
    // No file is touched while the index is locked.
    std::error_code error;
    for (const fs::path& candidate : candidates) {
        const fs::path canonical = fs::canonical(candidate, error);
        // A candidate was canonical when indexed. If it now resolves elsewhere, for example
        // because a link took its place, it is refused. A refused candidate does not end the
        // search; the next one with the same key is tried.
        if (!error && canonical == candidate && canonical.parent_path() == canonical_root &&
            has_native_relink_local_qualification(canonical, target, adapter)) {
            return canonical;
        }
    }
    return std::nullopt;
}

}  // namespace zarn::app::forge
