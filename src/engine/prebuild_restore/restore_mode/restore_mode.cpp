/*
 * Reads a restore manifest and puts recorded write times back on files whose content still
 * matches. The manifest is first judged as a whole, covering schema, texts, entry count, lifetime,
 * build root and byte total, and a refusal there ends the run before an entry is looked at.
 * Entries are then handled one by one against the opened build root, and a failing entry is
 * counted and noted without stopping the rest. Errors do not leave the run: they end up as notes
 * in the report.
 */
#include "engine/prebuild_restore/restore_mode/restore_mode.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/error/error_chain.hpp"
#include "base/hash/sha256.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/documents/prebuild_restore_manifest.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/prebuild_restore/guard_support/guard_files.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/private_temp_root.hpp"

namespace zarn::engine::prebuild_restore {

namespace fs = std::filesystem;
using documents::PrebuildRestoreEntry;
using documents::PrebuildRestoreManifest;

namespace {

constexpr std::size_t k_max_notes = 16;
constexpr std::size_t k_note_max_bytes = 256;
// The largest nanosecond part a valid timespec can hold.
constexpr std::uint32_t k_max_nanos = 999'999'999;

// Holds just the two good results; a skipped entry is the error side of the Result that carries
// this.
enum class EntryOutcome { restored, unchanged };

// The build folder a manifest may touch, checked and opened once for all its entries.
struct BuildRoot {
    // The path serves name checks and reading, the handle serves the opening for the time change,
    // which then does not depend on the path still leading to the same folder.
    fs::path canonical;
    platform::fs::Fd handle;
};

Result<void> check_lifetime(const PrebuildRestoreManifest& manifest) {
    const std::uint64_t created = manifest.created_unix_ms;
    const std::uint64_t expires = manifest.expires_unix_ms;
    const auto now = unix_millis_now();
    // Without a clock reading the expiry test is passed over, but the span is still checked. The
    // order matters: expires < created is tested before the unsigned subtraction, which would
    // otherwise wrap. A span of 21,600,000 ms passes and 21,600,001 does not.
    if ((now && *now > expires) || expires < created || expires - created > k_manifest_lifetime_ms) {
        return fail("manifest expired or has an invalid lifetime");
    }
    return {};
}

Result<BuildRoot> check_build_root(const PrebuildRestoreManifest& manifest) {
    const fs::path recorded(manifest.canonical_build_path);
    if (!recorded.is_absolute()) {
        return fail("build root is not absolute");
    }
    std::error_code error;
    fs::path canonical = fs::canonical(recorded, error);
    if (error) {
        return fail_with_cause(fmt::format("canonicalize manifest build root {}", recorded.string()),
                               Error(error.message()));
    }
    // The writer records a canonical path, so resolving it again must give the same text. A root
    // that has become a link, or has one among its parents, resolves elsewhere and is refused.
    if (canonical.compare(recorded) != 0 || !platform::fs::disk::is_folder(canonical)) {
        return fail("manifest build root is no longer canonical");
    }
    // The helper only ever restores what a build of this user left in its build cache; a manifest naming
    // any other folder ("/", the home, another temporary folder) did not come from a build.
    const fs::path builds = fs::weakly_canonical(
        pipeline::build_cache::build_cache_root(platform::fs::private_temp_root_location()), error);
    // An empty remainder means the root is the build cache folder itself, which is not a build
    // either. The error test covers the resolving of the cache path just above.
    if (const auto below = path_text::path_below(canonical, builds); error || !below || below->empty()) {
        return fail("manifest build root {} is not a build folder of this user", canonical.string());
    }
    // O_PATH gives a handle that only marks the place for later lookups. O_NOFOLLOW and
    // O_DIRECTORY make the open fail if the last component has become a link or something other
    // than a folder since the check.
    platform::fs::Fd handle(::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.valid()) {
        return fail("manifest build root is no longer canonical");
    }
    return BuildRoot{std::move(canonical), std::move(handle)};
}

// Runs every check that concerns the manifest as a whole, the file system ones after the cheap
// ones, and hands back the opened root. Lengths here are the recorded claims; they are compared
// with the real files later.
Result<BuildRoot> check_manifest(const PrebuildRestoreManifest& manifest) {
    if (manifest.schema_version != k_manifest_schema_version) {
        return fail("unsupported schema version");
    }
    ZARN_TRY(validate_guard_text(manifest.fqbn, "FQBN"));
    ZARN_TRY(validate_guard_text(manifest.build_signature, "build signature"));
    if (manifest.entries.size() > k_manifest_max_entries) {
        return fail("entry limit exceeded");
    }
    ZARN_TRY(check_lifetime(manifest));
    BuildRoot root = ZARN_TRY(check_build_root(manifest));
    std::uint64_t total = 0;
    for (const PrebuildRestoreEntry& entry : manifest.entries) {
        // Without the overflow test two lengths of 2^63 would sum to 0 and slip under the limit.
        if (__builtin_add_overflow(total, entry.length, &total)) {
            return fail("entry byte total overflow");
        }
    }
    if (total > k_response_files_max_total_bytes) {
        return fail("entry byte total exceeds limit");
    }
    return root;
}

Result<struct stat> stat_following(const fs::path& path) {
    struct stat status {};
    if (platform::fs::disk::look_following(path.c_str(), status) != 0) {
        return fail("{}: {}", path.string(), platform::fs::SystemError{errno}.text());
    }
    return status;
}

// Sets the write time through a handle opened below the root, so a path swapped for a link meanwhile
// can never lead outside it; the handle must still be the file that was checked.
Result<void> set_write_time(const BuildRoot& root, const PrebuildRestoreEntry& entry,
                            const struct stat& checked, const timespec& recorded) {
    // O_NONBLOCK keeps the open from waiting if the name now belongs to a FIFO without a reader.
    const platform::fs::Fd file =
        platform::fs::open_beneath(root.handle, entry.relative_path, O_WRONLY | O_NONBLOCK,
                                   platform::fs::LinksInside::followed);
    if (!file.valid()) {
        return fail(platform::fs::SystemError{errno}.text());
    }
    struct stat opened {};
    if (platform::fs::disk::look(file.get(), opened) != 0) {
        return fail(platform::fs::SystemError{errno}.text());
    }
    // Device and inode together identify a file, so content checked under one file does not
    // justify changing the time of another that took its name.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
        return fail("target is missing or not a regular file");
    }
    // The first slot is the access time, which stays as it is; the second is the write time.
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, recorded};
    if (::futimens(file.get(), times) != 0) {
        return fail(platform::fs::SystemError{errno}.text());
    }
    return {};
}

// Goes from cheap to costly: recorded values, the name as text, the file's kind, its real place,
// its length, and last its digest. The time is changed only when all of them hold.
Result<EntryOutcome> restore_entry(const BuildRoot& root, const PrebuildRestoreEntry& entry) {
    if (entry.length > k_response_file_max_bytes || entry.modified_nanos > k_max_nanos ||
        !hash::is_sha256_hex(entry.sha256)) {
        return fail("invalid entry metadata");
    }
    if (!is_ordinary_relative_path(entry.relative_path)) {
        return fail("unsafe relative path");
    }
    const fs::path target = root.canonical / entry.relative_path;
    // Refuses a link as the last component. A link among the parent folders still passes here and
    // is judged by the canonical path below.
    if (!platform::fs::disk::is_file(target, platform::fs::disk::Links::own)) {
        return fail("target is missing or not a regular file");
    }
    std::error_code error;
    const fs::path canonical = fs::canonical(target, error);
    if (error) {
        return fail("{}: {}", target.string(), error.message());
    }
    if (const auto below = path_text::path_below(canonical, root.canonical); !below || below->empty()) {
        return fail("target escapes build root");
    }
    const struct stat status = ZARN_TRY(stat_following(canonical));
    // A different length already proves a change, so the file need not be hashed.
    if (static_cast<std::uint64_t>(status.st_size) != entry.length) {
        return fail("content length changed");
    }
    if (ZARN_TRY(bounded_file_sha256_hex(canonical)) != entry.sha256) {
        return fail("content hash changed");
    }
    // Past this bound the cast would not keep the value: UINT64_MAX would become -1 in a signed
    // 64-bit time_t.
    if (entry.modified_secs > static_cast<std::uint64_t>(std::numeric_limits<time_t>::max())) {
        return fail("entry timestamp overflow");
    }
    const timespec recorded{.tv_sec = static_cast<time_t>(entry.modified_secs),
                            .tv_nsec = static_cast<long>(entry.modified_nanos)};
    // Both parts must match; equal seconds with other nanoseconds still lead to a write.
    if (status.st_mtim.tv_sec == recorded.tv_sec && status.st_mtim.tv_nsec == recorded.tv_nsec) {
        return EntryOutcome::unchanged;
    }
    ZARN_TRY(set_write_time(root, entry, status, recorded));
    return EntryOutcome::restored;
}

// Gives a report with all counters at 0 and a single note. The prefix tells at which stage the
// manifest was refused.
PrebuildRestoreReport rejected(std::string_view prefix, const Error& error) {
    PrebuildRestoreReport report;
    push_restore_note(report, fmt::format("{}{}", prefix, error_chain_text(error)));
    return report;
}

}  // namespace

// Dropping a note leaves the counters alone, so 20 failing entries still show as skipped=20 beside
// 16 notes.
void push_restore_note(PrebuildRestoreReport& report, std::string_view note) {
    if (report.notes.size() < k_max_notes) {
        report.notes.emplace_back(text::utf8_prefix(note, k_note_max_bytes));
    }
}

PrebuildRestoreReport run_prebuild_restore(const fs::path& manifest_path) {
    // The size bound applies while reading, before the text reaches the JSON parser.
    const auto text = read_bounded_regular_file(manifest_path, k_manifest_max_bytes);
    if (!text) {
        return rejected("manifest unavailable: ", text.error());
    }
    const auto manifest = documents::deserialize_prebuild_restore_manifest(*text);
    if (!manifest) {
        return rejected("manifest JSON rejected: ", manifest.error());
    }
    const auto root = check_manifest(*manifest);
    if (!root) {
        return rejected("manifest rejected: ", root.error());
    }
    PrebuildRestoreReport report;
    for (const PrebuildRestoreEntry& entry : manifest->entries) {
        const auto outcome = restore_entry(*root, entry);
        if (!outcome) {
            // Counted apart from the note, which may be dropped or cut.
            ++report.skipped;
            push_restore_note(report,
                              fmt::format("{}: {}", entry.relative_path, error_chain_text(outcome.error())));
        } else if (*outcome == EntryOutcome::restored) {
            ++report.restored;
        } else {
            ++report.unchanged;
        }
    }
    return report;
}

std::string prebuild_guard_summary(const PrebuildRestoreReport& report) {
    std::string summary = fmt::format("Zarn prebuild restore: restored={}, unchanged={}, skipped={}",
                                      report.restored, report.unchanged, report.skipped);
    for (const std::string& note : report.notes) {
        summary.append("\n- ").append(note);
    }
    return summary;
}

}  // namespace zarn::engine::prebuild_restore
