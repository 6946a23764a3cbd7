/*
 * Keeps toolchain identities as JSON files in a cache folder below the toolchain root, so a later
 * run can reuse a cache key once the recorded files are seen to be unchanged. Storing turns a
 * guard observation into a record and names the file after its scope and the SHA-256 of its bytes.
 * Loading prunes the folder, takes the newest record of its scope, checks its fields, then
 * observes the recorded paths again and compares. With no file of its own scope it tries the
 * newest of each other scope and derives a key from that record's toolchain content. Failures give
 * no result, not an error.
 */
#include "engine/toolchain_identity/persistent.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <map>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/toolchain_identity/cache_key.hpp"
#include "engine/toolchain_identity/identity.hpp"
#include "engine/toolchain_identity/input_collection.hpp"
#include "engine/toolchain_identity/mirror_core.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "engine/toolchain_identity/process_plan.hpp"
#include "engine/toolchain_identity/snapshot.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using documents::PersistentToolchainIdentity;
using documents::ToolchainIdentitySnapshotEntry;

namespace {

using std::string_view_literals::operator""sv;

// Bounds the identity files of one scope in a listing. 256 are accepted; one more makes
// list_identity_candidates give up, and the load with it.
constexpr std::size_t k_max_candidates = 256;
// Bounds the entries one prune looks at. A longer folder is pruned in part and reported as not
// clean.
constexpr std::size_t k_max_listed_entries = 4096;
// Recorded files above 4 MiB stay out of the content set of a guard request, which limits how much
// a load may have to hash; their size, times and file identity are still compared.
constexpr std::uint64_t k_max_guarded_content_bytes = 4'194'304;
// A temporary file younger than an hour may belong to a writer still at work, so pruning leaves it
// alone.
constexpr auto k_stale_temporary_age = std::chrono::seconds(3600);

// Part of each identity file name, so two stores of one process differ even when the clock gives
// both the same time. The process id does the same between processes.
std::atomic<std::uint64_t> g_identity_file_sequence{0};
std::atomic<std::uint64_t> g_managed_package_generation{0};

// Wall time since the epoch. A clock set before the epoch gives 0, because a negative count cast
// to unsigned would become a huge number.
std::uint64_t nanoseconds_now() {
    const auto since = platform::fs::disk::wall_now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

// An identity file as the folder listing saw it. The size is kept because read_identity_record
// refuses the file when the bytes it reads do not add up to it.
struct Candidate {
    fs::path path;
    std::uint64_t size = 0;
    disk::WriteTime modified;
};

// Newest first; equal times by path, greater first.
void sort_newest_first(std::vector<Candidate>& candidates) {
    // Paths in one folder differ, so the path comparison settles equal times and the front element
    // does not depend on the order in which the folder was listed.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified != b.modified) {
            return a.modified > b.modified;
        }
        return a.path > b.path;
    });
}

// The dash belongs to the test: a name that merely begins with the same letters as the family is
// not taken for an identity file.
bool is_identity_file_name(std::string_view name) {
    return name.starts_with(fmt::format("{}-", k_identity_family)) && name.ends_with(".json");
}

// Uses the error_code overload, so a file that is already gone or cannot be deleted does not
// throw. Callers are not told whether the removal worked.
void remove_quietly(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
}

// An empty text passes, so a caller that needs digits has to check the length as well.
bool is_hex_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace

// A caller can keep this number and compare it later: a different value means a bump came in
// between.
std::uint64_t managed_package_generation() {
    return g_managed_package_generation.load();
}

// The atomic add keeps simultaneous bumps from being lost, which a separate load and store would
// not.
void bump_managed_package_generation() {
    g_managed_package_generation.fetch_add(1);
}

// Creates the folder when needed and returns it only if it really lies inside the root. The checks
// come after the creation because create_directories accepts existing links to folders on the way.
// The result is built on `root` as given, not on its canonical form.
std::optional<fs::path> toolchain_identity_directory(const fs::path& root) {
    const fs::path folder = root / "cache" / "zarn-forge" / k_identity_family;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !disk::is_folder(root, disk::Links::own)) {
        return std::nullopt;
    }
    // Checks "cache" and then "cache/zarn-forge" as entries of their own, so a link at either
    // level is refused even when it leads to a folder.
    fs::path walked = root;
    for (const char* component : {"cache", "zarn-forge"}) {
        walked /= component;
        if (!disk::is_folder(walked, disk::Links::own)) {
            return std::nullopt;
        }
    }
    if (!disk::is_folder(folder, disk::Links::own)) {
        return std::nullopt;
    }
    // Both sides are resolved before comparing: the root itself may be reached through a link
    // higher up, and a resolved folder would then not lie below the unresolved root text.
    const auto canonical_root = canonical_path(root);
    const auto canonical_folder = canonical_path(folder);
    if (!canonical_root || !canonical_folder ||
        !path_text::is_same_or_below(*canonical_folder, *canonical_root)) {
        return std::nullopt;
    }
    return folder;
}

// Shortens a SHA-256 to 20 hex digits that identify host, package, architecture and dependency
// scope. Hex digits hold no dash, which lets list_identity_candidates cut the scope out of a file
// name at the next dash.
std::string toolchain_cache_scope(std::string_view package, std::string_view architecture,
                                  std::string_view dependency_scope) {
    hash::Sha256 hash;
    // The NUL after each part keeps neighbours apart: without it "ab" + "c" and "a" + "bc" would
    // hash alike. The dependency scope comes last and needs no terminator. Changing any part, the
    // leading text included, gives another scope, so files stored before are no longer found as
    // its own.
    for (const std::string_view part :
         {"zarn-toolchain-identity-cache-scope-v6"sv, k_host_os, host_arch(), package, architecture}) {
        hash.update(part);
        hash.update("\0"sv);
    }
    hash.update(dependency_scope);
    return hash.finish_hex().substr(0, 20);
}

// The version text that goes into cache keys. The cheap text comparisons come first, so the
// archive is checked for this one platform only. If that check fails the label stays "3.3.6-cn",
// and keys made with "3.3.6" do not fit it.
std::string cache_key_version_label(const fs::path& root, std::string_view package,
                                    std::string_view architecture, std::string_view version) {
    if (text::to_ascii_lowercase(package) == "esp32" && text::to_ascii_lowercase(architecture) == "esp32" &&
        version == "3.3.6-cn" &&
        verify_esp32_cn_core_archive(root / "packages" / package / "hardware" / architecture / version)) {
        return "3.3.6";
    }
    return std::string(version);
}

// Tells whether the bytes are those the file was named for. The digest is the text between the
// last dash and ".json"; upper-case digits in the name are accepted because it is lowered before
// the comparison.
bool identity_file_digest_matches(const fs::path& path, std::string_view bytes) {
    const std::string name = path.filename().string();
    if (!text::is_valid_utf8(name) || !name.ends_with(".json")) {
        return false;
    }
    // The 5 is the length of ".json". The suffix test above guarantees the name is at least that
    // long, so the subtraction cannot wrap.
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 5);
    const std::size_t dash = stem.rfind('-');
    const std::string_view digest = dash == std::string_view::npos ? stem : stem.substr(dash + 1);
    return digest.size() == 64 && is_hex_text(digest) &&
           text::to_ascii_lowercase(digest) == hash::sha256_hex(bytes);
}

// Deletes links, stale temporary files and identity files beyond the limits. True means that the
// whole folder was looked at and that no matching name was a link, a folder or an entry without a
// write time. A load stops on false, while a store ignores the result. A removed link still gives
// false this time, but need not the next.
bool prune_toolchain_identity_directory(const fs::path& folder) {
    const auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return false;
    }
    const std::size_t looked_at = std::min(entries->size(), k_max_listed_entries);
    // With 5000 entries, 4096 are examined and the result is false from the start, since the
    // remaining 904 were not seen.
    bool clean = looked_at == entries->size();
    std::vector<Candidate> identity_files;
    const disk::WriteTime now = disk::write_time_now();
    for (const platform::fs::FolderEntry& listed : std::span(*entries).first(looked_at)) {
        const fs::path& path = listed.path;
        const std::string name = path.filename().string();
        if (!text::is_valid_utf8(name)) {
            continue;
        }
        const bool temporary = name.starts_with(k_identity_temporary_prefix);
        if (!temporary && !is_identity_file_name(name)) {
            continue;
        }
        const disk::Entry entry = disk::entry(path, disk::Links::own);
        if (entry.kind == disk::Kind::link) {
            // fs::remove deletes the link itself and leaves its target alone.
            remove_quietly(path);
            clean = false;
            continue;
        }
        const std::optional<disk::WriteTime> modified = entry.write_time();
        // Such an entry cannot be aged or ranked, so it is left in place and the folder counts as
        // not clean.
        if (!modified || entry.kind == disk::Kind::folder) {
            clean = false;
            continue;
        }
        if (temporary) {
            // A temporary file with a time later than now is kept. At exactly 3600 seconds of age
            // it is removed.
            if (*modified <= now && now - *modified >= k_stale_temporary_age) {
                remove_quietly(path);
            }
            continue;
        }
        identity_files.push_back({path, entry.size, *modified});
    }
    sort_newest_first(identity_files);
    // Running size from the newest file down. It also counts files being removed and so never
    // falls: with a limit of 100 and sizes 60, 50 and 10 the totals are 60, 110 and 120, and the
    // last two files go although 60 + 10 would fit.
    std::uint64_t total = 0;
    for (std::size_t index = 0; index < identity_files.size(); ++index) {
        // On overflow the wrapped sum would look small and spare old files, so the total is pinned
        // to the maximum, which keeps it above the limit from then on.
        if (__builtin_add_overflow(total, identity_files[index].size, &total)) {
            total = UINT64_MAX;
        }
        if (index >= k_max_identity_files || total > k_max_identity_folder_bytes) {
            remove_quietly(identity_files[index].path);
        }
    }
    return clean;
}

namespace {

// Which stored files revalidation hashes, as root-relative texts: named files, tool executables
// directly in a tool folder or its "bin", and critical files below a compiler's "libexec".
struct ContentSelection {
    std::set<std::string> files;
    // Held without a trailing slash, because `wants` looks up the exact parent folder: "t/bin"
    // covers "t/bin/gcc" but not "t/bin/sub/gcc".
    std::set<std::string> executable_folders;
    // The slash keeps the prefix test on a component boundary, so "t/libexec/" does not match
    // "t/libexec2/x".
    std::vector<std::string> critical_folders;  // each with a trailing "/"

    bool wants(const std::string& text) const {
        if (files.contains(text)) {
            return true;
        }
        // Without a slash, npos + 1 wraps to 0 and the name is the whole text; the npos test below
        // then keeps it out of the folder rule.
        const std::size_t slash = text.rfind('/');
        const fs::path name(text.substr(slash + 1));
        if (slash != std::string::npos && executable_folders.contains(text.substr(0, slash)) &&
            is_toolchain_executable_name(name)) {
            return true;
        }
        return std::any_of(critical_folders.begin(), critical_folders.end(),
                           [&](const std::string& folder) { return text.starts_with(folder); }) &&
               is_critical_tool_file(name);
    }
};

// Builds the rules from the platform, the command line tool and the resolved tools. The paths need
// not be part of a record: guard_request_from_snapshot asks `wants` about recorded entries, so a
// rule that matches none has no effect.
ContentSelection content_selection(const fs::path& root, const fs::path& platform, const fs::path& cli,
                                   const ResolvedTools& resolved) {
    ContentSelection selection;
    // A path without a root-relative text, such as one outside the root, is dropped, since
    // recorded entries use that same form and could not match it.
    const auto add = [&root](const fs::path& path, auto& to) {
        if (auto text = root_relative_path_text(root, path)) {
            to.insert(to.end(), std::move(*text));
        }
    };
    add(cli, selection.files);
    add(root / "bin" / sysroot::k_managed_ccache_file_name, selection.files);
    for (const fs::path& file : platform_configuration_file_set(platform)) {
        add(file, selection.files);
    }
    for (const SelectedTool& tool : resolved.tools) {
        add(tool.tool_root / "package.json", selection.files);
        add(tool.tool_root / "lib" / "libesp_system.a", selection.files);
        add(tool.tool_root, selection.executable_folders);
        add(tool.tool_root / "bin", selection.executable_folders);
        // Tools without a compiler target get no "libexec" rule, so their files there are picked
        // only by the other rules.
        if (tool.compiler_target) {
            if (auto text = root_relative_path_text(root, tool.tool_root / "libexec")) {
                selection.critical_folders.push_back(*text + "/");
            }
        }
    }
    return selection;
}

// The guard's entry of `path`, found in its path-ordered entries.
const GuardSnapshotEntry* guard_entry_of(const ToolchainGuardSnapshot& guard, const std::string& path) {
    // The search gives the first entry not less than `path`, which may be a different one, hence
    // the equality test. The returned pointer refers into `guard` and lasts only as long as its
    // entries stay put.
    const auto found = std::lower_bound(
        guard.entries.begin(), guard.entries.end(), path,
        [](const GuardSnapshotEntry& entry, const std::string& wanted) { return entry.path < wanted; });
    return found != guard.entries.end() && found->path == path ? &*found : nullptr;
}

// Same kind, size, times and file identity; members are compared by the caller where they matter.
bool describes(const ToolchainIdentitySnapshotEntry& stored, const GuardSnapshotEntry& observed) {
    const bool directory = stored.kind == documents::ToolchainIdentityEntryKind::directory;
    return (observed.kind == build_services::IdentityKind::directory) == directory &&
           observed.size == stored.len && observed.modified_ns == stored.modified_ns &&
           observed.change_marker == stored.change_marker && observed.file_identity == stored.file_identity;
}

// The stored digests as an earlier observation: the guard reuses each one while its file is unchanged.
ToolchainGuardSnapshot stored_digests(const std::vector<ToolchainIdentitySnapshotEntry>& entries) {
    ToolchainGuardSnapshot earlier;
    for (const ToolchainIdentitySnapshotEntry& entry : entries) {
        const auto digest =
            entry.content_sha256 ? hash::digest_from_hex(*entry.content_sha256) : std::nullopt;
        // Without a readable digest and the attributes there is nothing the guard could reuse, so
        // the entry is left out here.
        if (entry.kind != documents::ToolchainIdentityEntryKind::file || !digest || !entry.attributes) {
            continue;
        }
        earlier.entries.push_back({entry.path,
                                   build_services::IdentityKind::file,
                                   entry.len,
                                   entry.modified_ns,
                                   *entry.attributes,
                                   entry.change_marker,
                                   entry.file_identity,
                                   {},
                                   digest});
    }
    return earlier;
}

// The stored form of the guard's platform configuration entries, each file with the digest the guard
// read of it; none when an entry lacks its change marker or file identity.
std::optional<std::vector<ToolchainIdentitySnapshotEntry>> snapshot_of_guard(
    const ToolchainGuardSnapshot& guard) {
    std::vector<ToolchainIdentitySnapshotEntry> entries;
    entries.reserve(guard.paths.size());
    for (const GuardSnapshotEntry& observed : guard.entries) {
        // The guard may hold entries beyond its `paths` set; those are not part of the record.
        if (!guard.paths.contains(observed.path)) {
            continue;
        }
        if (!observed.change_marker || !observed.file_identity) {
            return std::nullopt;
        }
        const bool directory = observed.kind == build_services::IdentityKind::directory;
        ToolchainIdentitySnapshotEntry entry{
            .path = observed.path,
            .kind = directory ? documents::ToolchainIdentityEntryKind::directory
                              : documents::ToolchainIdentityEntryKind::file,
            .len = observed.size,
            .modified_ns = observed.modified_ns,
            .change_marker = *observed.change_marker,
            .file_identity = *observed.file_identity,
            .members = observed.members,
        };
        // Digest and attributes are stored together, because stored_digests uses an entry only
        // when it has both.
        if (!directory && observed.content_digest) {
            entry.attributes = observed.attributes;
            entry.content_sha256 = hash::to_hex(*observed.content_digest);
        }
        entries.push_back(std::move(entry));
    }
    // A path the guard names but has no entry for makes the whole conversion fail: three paths
    // with two entries give none. A shorter record could not notice a later change of the missing
    // path.
    if (entries.size() != guard.paths.size() || entries.empty() || entries.size() > k_max_snapshot_paths) {
        return std::nullopt;
    }
    return entries;
}

}  // namespace

// Observes the paths of a stored record as they are now, for comparison with
// snapshot_matches_guard. The entries come from a file, so their count, form and uniqueness are
// checked before they are used as paths. One bad entry refuses the whole record; it is not
// skipped.
std::optional<ToolchainGuardSnapshot> guard_request_from_snapshot(
    const fs::path& root, std::string_view package, std::string_view architecture, std::string_view version,
    const PlatformToolDependencies& dependencies,
    const std::vector<ToolchainIdentitySnapshotEntry>& entries) {
    const ResolvedTools* resolved = dependencies.resolved();
    // The three texts are joined into the platform path below. A text such as ".." or "a/b" would
    // lead that path to another folder.
    if (!is_single_path_component(package) || !is_single_path_component(architecture) ||
        !is_single_path_component(version) || entries.empty() || entries.size() > k_max_snapshot_paths ||
        resolved == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(entries.size());
    for (const ToolchainIdentitySnapshotEntry& entry : entries) {
        if (!is_root_relative_path_text(entry.path)) {
            return std::nullopt;
        }
        texts.push_back(entry.path);
    }
    // Sorting brings equal texts side by side, which adjacent_find needs to see a duplicate.
    std::sort(texts.begin(), texts.end());
    if (std::adjacent_find(texts.begin(), texts.end()) != texts.end()) {
        return std::nullopt;
    }
    const auto managed = build_services::resolve_managed_arduino_cli(root);
    if (!managed) {
        return std::nullopt;
    }
    const ContentSelection selection =
        content_selection(root, root / "packages" / package / "hardware" / architecture / version,
                          managed->cli_path, *resolved);
    std::set<std::string> content_set;
    // The size test uses the recorded length: 4194304 bytes still qualify, 4194305 do not.
    // Directories are passed over whatever their name.
    for (const ToolchainIdentitySnapshotEntry& entry : entries) {
        if (entry.kind == documents::ToolchainIdentityEntryKind::file &&
            entry.len <= k_max_guarded_content_bytes && selection.wants(entry.path)) {
            content_set.insert(entry.path);
        }
    }
    const ToolchainGuardSnapshot stored = stored_digests(entries);
    return observe_toolchain_guard_texts(root, texts, std::set<std::string>(texts.begin(), texts.end()),
                                         &stored, content_set);
}

// True when the stored entries and the guard's paths cover each other and agree in kind, size,
// times, file identity and members.
bool snapshot_matches_guard(const std::vector<ToolchainIdentitySnapshotEntry>& entries,
                            const ToolchainGuardSnapshot& guard) {
    // The loop walks the stored side only, so the counts must agree first: stored {a, b} against
    // guard paths {a, b, c} would otherwise pass with c unnoticed.
    if (entries.size() != guard.paths.size()) {
        return false;
    }
    for (const ToolchainIdentitySnapshotEntry& stored : entries) {
        if (!guard.paths.contains(stored.path)) {
            return false;
        }
        const GuardSnapshotEntry* found = guard_entry_of(guard, stored.path);
        if (found == nullptr || !describes(stored, *found) || found->members != stored.members) {
            return false;
        }
    }
    return true;
}

// Writes one record as a new file and does not touch earlier ones except through the pruning at
// the end. It is a best effort: an unresolved tool set, an incomplete guard, a missing plan or an
// oversized record ends it silently. The folder is asked for last, so a refused record does not
// create it.
void store_persistent_toolchain_identity(const fs::path& root, std::string_view package,
                                         std::string_view architecture, std::string_view version,
                                         const PlatformToolDependencies& dependencies,
                                         const std::string& cache_key, const std::string& toolchain_content,
                                         const ToolchainGuardSnapshot& guard) {
    if (dependencies.resolved() == nullptr) {
        return;
    }
    auto snapshot = snapshot_of_guard(guard);
    if (!snapshot) {
        return;
    }
    const auto plan = process_toolchain_plan(root, dependencies);
    if (!plan) {
        return;
    }
    // The values are given by position, so they must follow the field order of the record;
    // swapping two neighbouring texts such as package and architecture would still compile. The
    // version is stored as selected, not as the cache key label.
    const PersistentToolchainIdentity record{documents::k_persistent_toolchain_identity_schema_version,
                                             std::string(k_cache_key_stream_header),
                                             std::string(k_host_os),
                                             std::string(host_arch()),
                                             std::string(package),
                                             std::string(architecture),
                                             dependencies.scope,
                                             std::string(version),
                                             *plan,
                                             cache_key,
                                             std::move(*snapshot),
                                             toolchain_content};
    const std::string bytes = json::serialize(record, json::Layout::compact);
    // The same limit applies on reading, where a larger file would count as damaged and be deleted
    // by the load.
    if (bytes.empty() || bytes.size() > documents::k_persistent_toolchain_identity_max_bytes) {
        return;
    }
    const auto folder = toolchain_identity_directory(root);
    if (!folder) {
        return;
    }
    const std::string scope = toolchain_cache_scope(package, architecture, dependencies.scope);
    const std::uint64_t sequence = g_identity_file_sequence.fetch_add(1);
    const std::uint64_t now = nanoseconds_now();
    const auto process = static_cast<long>(::getpid());
    // The order of the name's parts matters to the readers: the scope directly follows the family,
    // where the load's prefix search expects it, and the digest comes after the last dash. Time,
    // process and sequence between them keep names distinct.
    const fs::path final_path = *folder / fmt::format("{}-{}-{}-{}-{}-{}.json", k_identity_family, scope, now,
                                                      process, sequence, hash::sha256_hex(bytes));
    // Starts with the prefix that pruning recognises, so a temporary file left by an interrupted
    // store is removed once it is old enough.
    const std::string temporary_name =
        fmt::format("{}{}-{}-{}", k_identity_temporary_prefix, process, now, sequence);
    if (platform::fs::write_file_through_temp(final_path, temporary_name, bytes)) {
        // Pruning after the write counts the new file too and brings the folder back within its
        // limits.
        prune_toolchain_identity_directory(*folder);
    }
}

namespace {

// The difference decides the fate of the file: the load deletes its newest own file when it is
// damaged but leaves one it could not read, since that may pass.
enum class RecordFault { unreadable, damaged };

// The record of one identity file, checked against the size it was listed with and its name's digest.
std::expected<PersistentToolchainIdentity, RecordFault> read_identity_record(const Candidate& candidate) {
    // Empty and oversized files are refused by their listed size, before anything is opened.
    if (candidate.size < 1 || candidate.size > documents::k_persistent_toolchain_identity_max_bytes) {
        return std::unexpected(RecordFault::damaged);
    }
    auto file = platform::fs::open_regular_no_follow(candidate.path);
    if (!file) {
        return std::unexpected(RecordFault::unreadable);
    }
    // Allows one byte more than the limit, so a file that has grown past it since the listing
    // cannot be mistaken for one of exactly the limit.
    auto bytes = platform::fs::read_bounded(*file, documents::k_persistent_toolchain_identity_max_bytes + 1,
                                            candidate.path);
    if (!bytes) {
        return std::unexpected(RecordFault::unreadable);
    }
    // Parsing comes after this test, so a truncated or altered file is refused by its size or
    // digest even if its JSON would still parse.
    if (bytes->size() != candidate.size || !identity_file_digest_matches(candidate.path, *bytes)) {
        return std::unexpected(RecordFault::damaged);
    }
    auto record = documents::deserialize_persistent_toolchain_identity(*bytes);
    if (!record) {
        return std::unexpected(RecordFault::damaged);
    }
    return std::move(*record);
}

// What a stored identity of `scope` on this host, platform version and tools must say: its plan is
// the tools' plan under that scope, and its key is the one its toolchain content gives that scope.
bool record_fits(const PersistentToolchainIdentity& record, const fs::path& root, std::string_view package,
                 std::string_view architecture, std::string_view version, std::string_view label,
                 const PlatformToolDependencies& dependencies, std::string_view scope) {
    // The plan is computed for the scope passed in, not for that of `dependencies`, because
    // reuse_shared_toolchain judges a record under the record's own scope.
    const auto plan = process_toolchain_plan_for_scope(root, dependencies, scope);
    // Package, architecture and version must match even for a shared record. The version is
    // compared as selected, while the key is compared using the label. Toolchain content is tested
    // for presence before it is dereferenced, and callers rely on that when they read it after a
    // true result.
    return plan && record.schema_version == documents::k_persistent_toolchain_identity_schema_version &&
           record.identity_schema == k_cache_key_stream_header && record.host_os == k_host_os &&
           record.host_arch == host_arch() && record.vendor == package && record.arch == architecture &&
           record.target_scope == scope && record.selected_version == version &&
           !record.plan_fingerprint.empty() && record.plan_fingerprint == *plan && !record.snapshot.empty() &&
           record.snapshot.size() <= k_max_snapshot_paths &&
           identity_text_matches_platform(record.cache_key, package, architecture, label) &&
           record.toolchain_content && is_toolchain_content_text(*record.toolchain_content) &&
           record.cache_key ==
               toolchain_cache_key_of(package, architecture, label, scope, *record.toolchain_content);
}

// The identity files of the folder: those of `prefix` and the newest of every other scope. None when
// the folder cannot be listed or holds something a load must not pass over.
struct IdentityCandidates {
    // Both lists end up newest first; `others` holds at most one file per scope.
    std::vector<Candidate> own;
    std::vector<Candidate> others;
};

// Sorts the identity files by the scope in their names without opening them. `prefix` ends with a
// dash after the scope, so it matches whole scopes only.
std::optional<IdentityCandidates> list_identity_candidates(const fs::path& folder, std::string_view prefix) {
    const auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return std::nullopt;
    }
    IdentityCandidates candidates;
    std::map<std::string, Candidate> newest_of_scope;
    // Counted from the length of the family text, so dashes inside that text do not disturb the
    // cut.
    const std::size_t scope_start = k_identity_family.size() + 1;
    for (const platform::fs::FolderEntry& listed : *entries) {
        const std::string name = listed.path.filename().string();
        if (!text::is_valid_utf8(name) || !is_identity_file_name(name)) {
            continue;
        }
        const bool own = name.starts_with(prefix);
        if (own && candidates.own.size() == k_max_candidates) {
            return std::nullopt;
        }
        const disk::Entry entry = disk::entry(listed.path, disk::Links::own);
        const std::optional<disk::WriteTime> modified = entry.write_time();
        // An odd entry of the wanted scope ends the listing, as it could hide the newest record.
        // One of another scope is just skipped.
        if (!modified || entry.kind == disk::Kind::folder || entry.kind == disk::Kind::link) {
            if (own) {
                return std::nullopt;
            }
            continue;
        }
        Candidate candidate{listed.path, entry.size, *modified};
        if (own) {
            candidates.own.push_back(std::move(candidate));
            continue;
        }
        // The scope runs to the next dash. With a one-letter family, "F-0a1b-17-…" starts at 2,
        // finds the dash at 6 and yields "0a1b".
        const std::string scope = name.substr(scope_start, name.find('-', scope_start) - scope_start);
        // try_emplace copies the candidate here, so it is still whole for the comparison and the
        // move below.
        auto [slot, inserted] = newest_of_scope.try_emplace(scope, candidate);
        if (!inserted &&
            (candidate.modified > slot->second.modified ||
             (candidate.modified == slot->second.modified && candidate.path > slot->second.path))) {
            slot->second = std::move(candidate);
        }
    }
    // The map yields its files in scope order, so they still need the sort by age that follows.
    for (auto& [scope, candidate] : newest_of_scope) {
        candidates.others.push_back(std::move(candidate));
    }
    sort_newest_first(candidates.own);
    sort_newest_first(candidates.others);
    return candidates;
}

void log_reuse(std::string_view package, std::string_view architecture,
               std::chrono::steady_clock::time_point start) {
    log::write(log::Level::debug, "zarn_core::builder::demo",
               fmt::format("Zarn Forge reused persistent toolchain identity for {}:{} in {}ms", package,
                           architecture, time::elapsed_milliseconds(start)));
}

// The toolchain content of another board's newest sound identity file on the same tools, with the key
// it gives this board. Files of other boards are left as they are: their own loads judge them.
std::optional<PersistentIdentityHit> reuse_shared_toolchain(const fs::path& root, std::string_view package,
                                                            std::string_view architecture,
                                                            std::string_view version, std::string_view label,
                                                            const PlatformToolDependencies& dependencies,
                                                            const std::vector<Candidate>& others) {
    // Takes the first record that passes, starting with the newest. Any fault, misfit or changed
    // file just moves on to the next candidate.
    for (const Candidate& candidate : others) {
        auto record = read_identity_record(candidate);
        // A record that names the caller's own scope is passed over: this search is for other
        // scopes, and such a record sits under a file name that says otherwise.
        if (!record || record->target_scope == dependencies.scope ||
            !record_fits(*record, root, package, architecture, version, label, dependencies,
                         record->target_scope)) {
            continue;
        }
        auto guard =
            guard_request_from_snapshot(root, package, architecture, version, dependencies, record->snapshot);
        if (!guard || !snapshot_matches_guard(record->snapshot, *guard)) {
            continue;
        }
        platform::fs::mark_used(candidate.path);
        // Braced initialisers are evaluated left to right, so the key is computed from the content
        // before the content is moved out. The hit carries a key for this scope, but no file is
        // written for it here.
        return PersistentIdentityHit{toolchain_cache_key_of(package, architecture, label, dependencies.scope,
                                                            *record->toolchain_content),
                                     std::move(*record->toolchain_content), std::move(*guard)};
    }
    return std::nullopt;
}

}  // namespace

// Returns the key, the toolchain content and a fresh guard, or none. It may delete files: pruning
// runs first, and the newest file of its own scope is removed when it is damaged, does not fit or
// no longer matches the disk.
std::optional<PersistentIdentityHit> load_persistent_toolchain_identity(
    const fs::path& root, std::string_view package, std::string_view architecture, std::string_view version,
    const PlatformToolDependencies& dependencies, const ToolchainGuardSnapshot* cached_guard) {
    if (dependencies.resolved() == nullptr || !is_single_path_component(package) ||
        !is_single_path_component(architecture)) {
        return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto folder = toolchain_identity_directory(root);
    if (!folder || !prune_toolchain_identity_directory(*folder)) {
        return std::nullopt;
    }
    const std::string prefix = fmt::format("{}-{}-", k_identity_family,
                                           toolchain_cache_scope(package, architecture, dependencies.scope));
    const auto candidates = list_identity_candidates(*folder, prefix);
    if (!candidates) {
        return std::nullopt;
    }
    const std::string label = cache_key_version_label(root, package, architecture, version);
    // Other scopes are asked only when this scope has no file. If its own file is rejected the
    // result is none; a later load then meets the next older file or, with none left, the other
    // scopes.
    if (candidates->own.empty()) {
        auto shared = reuse_shared_toolchain(root, package, architecture, version, label, dependencies,
                                             candidates->others);
        if (shared) {
            log_reuse(package, architecture, start);
        }
        return shared;
    }
    const Candidate& newest = candidates->own.front();
    // Deletes the file so that it is not the newest again on the next load, which would otherwise
    // fail on it each time and not reach an older one.
    const auto reject = [&newest] {
        remove_quietly(newest.path);
        return std::nullopt;
    };
    auto record = read_identity_record(newest);
    if (!record) {
        return record.error() == RecordFault::damaged ? reject() : std::nullopt;
    }
    if (!process_toolchain_plan(root, dependencies) ||
        !record_fits(*record, root, package, architecture, version, label, dependencies,
                     dependencies.scope)) {
        return reject();
    }
    // A guard the caller already holds is observed again; otherwise one is built from the record's
    // paths. Either result is compared with the record, so a cached guard does not skip the check.
    const auto guard = cached_guard != nullptr
                           ? reobserve_guard_snapshot(root, *cached_guard)
                           : guard_request_from_snapshot(root, package, architecture, version, dependencies,
                                                         record->snapshot);
    // A mismatch here deletes the file, unlike in reuse_shared_toolchain, where the file belongs
    // to another scope.
    if (!guard || !snapshot_matches_guard(record->snapshot, *guard)) {
        return reject();
    }
    platform::fs::mark_used(newest.path);
    log_reuse(package, architecture, start);
    return PersistentIdentityHit{std::move(record->cache_key), std::move(*record->toolchain_content),
                                 std::move(*guard)};
}

}  // namespace zarn::engine::toolchain_identity
