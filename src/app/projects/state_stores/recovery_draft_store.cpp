/*
 * Keeps recovery drafts as one JSON file each, in a folder per project named by the project's
 * storage key. A save builds the draft from the input, compares it with the newest stored one,
 * writes it through a temporary file and then prunes, first within the project and then across all
 * projects. Scanning is the shared way in for saving, listing and pruning: it clears stale
 * temporary files, moves damaged drafts to quarantine and answers the rest newest first. Reading
 * recomputes the state hash, so a file whose payload no longer fits its hash is not loaded.
 */
#include "app/projects/state_stores/recovery_draft_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "app/projects/document/build_target_check.hpp"
#include "app/projects/state_stores/disk_baseline.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/log/app_logger.hpp"
#include "base/hex/hex.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::projects::state_stores {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;
using std::chrono::system_clock;

namespace {

constexpr std::string_view k_draft_suffix = ".draft.json";
constexpr std::string_view k_temp_suffix = ".tmp";
// Lies inside the project's own folder. Scans take regular files only, so they never look into it.
constexpr std::string_view k_quarantine_folder = "_quarantine";
// First member of the hashed state. Changing it makes the hash check fail for every stored draft,
// and the next scan would quarantine them all.
constexpr std::string_view k_full_state_tag = "recovery-draft-full-state-v1";
constexpr std::string_view k_log_target = "corvane_lib::recovery_drafts";
// A younger temporary file may belong to a write still under way, so it is left alone.
constexpr std::chrono::seconds k_stale_temp_age{3600};
constexpr std::uint64_t k_mebibyte = 1024 * 1024;

void warn(const std::string& message) {
    log::write(log::Level::warn, k_log_target, message);
}

std::string system_text(int code) {
    return platform::fs::SystemError{code}.text();
}

bool is_hex_digit(char c) {
    return hex::digit_value(c) >= 0;
}

fs::path draft_file(const fs::path& folder, std::string_view id) {
    return folder / (std::string(id) + std::string(k_draft_suffix));
}

// "." + draft id + "." + 32 hex digits + ".tmp": the name of a write under way.
bool is_temp_file_name(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(k_temp_suffix)) {
        return false;
    }
    // Cuts the leading dot and the suffix. For the bare name ".tmp" the length wraps to the
    // largest size_t, so substr yields "tmp", which has no dot and is refused below.
    const std::string_view middle = name.substr(1, name.size() - 1 - k_temp_suffix.size());
    // Ids contain no dot, so the first one ends the id.
    const std::size_t dot = middle.find('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view random = middle.substr(dot + 1);
    return is_valid_store_id(middle.substr(0, dot)) && random.size() == 32 &&
           std::ranges::all_of(random, is_hex_digit);
}

// The bare suffix ".draft.json" passes here; read_recovery_draft refuses it at the latest for its
// empty id.
bool is_draft_file_name(std::string_view name) {
    return name.size() >= k_draft_suffix.size() && name.ends_with(k_draft_suffix) &&
           text::is_valid_utf8(name);
}

// Times are compared as text. That follows time order because saves write one UTC format of fixed
// width. Drafts of the same millisecond are ordered by id, greater first, so the order is never
// left open.
bool newer_first(const LoadedRecoveryDraft& a, const LoadedRecoveryDraft& b) {
    return std::tie(a.draft.created_at, a.draft.id) > std::tie(b.draft.created_at, b.draft.id);
}

// The regular files (no folders, no links) of a folder, with their own look.
Result<std::vector<std::pair<fs::path, disk::Entry>>> regular_files(const fs::path& folder) {
    auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return fail(entries.error().text());
    }
    std::vector<std::pair<fs::path, disk::Entry>> files;
    for (platform::fs::FolderEntry& listed : *entries) {
        const disk::Entry entry = disk::entry(listed.path, disk::Links::own);
        // An error other than a missing file fails the whole listing, so a caller does not mistake
        // a partial list for a complete one.
        if (entry.error != 0) {
            return fail(system_text(entry.error));
        }
        // A missing one was removed by a concurrent retention pass.
        if (entry.kind == disk::Kind::file) {
            files.emplace_back(std::move(listed.path), entry);
        }
    }
    return files;
}

Result<void> remove_stale_temp_files(const fs::path& folder, system_clock::time_point now) {
    for (const auto& [path, entry] : ZARN_TRY(regular_files(folder))) {
        if (!is_temp_file_name(path.filename().string())) {
            continue;
        }
        const system_clock::time_point written = disk::wall_time(entry.modified);
        // A file dated after `now`, as after a clock set back, is kept: its age is unknown.
        // Otherwise whole seconds count, so 3599 keeps the file and 3600 removes it.
        if (written > now ||
            std::chrono::duration_cast<std::chrono::seconds>(now - written) < k_stale_temp_age) {
            continue;
        }
        // Cleaning up is a side task of a scan, so a failure is logged and the scan goes on.
        if (auto removed = remove_draft_file_if_present(path); !removed) {
            warn(fmt::format("Failed to clean stale recovery draft temporary file '{}': {}", path.string(),
                             removed.error().message));
        }
    }
    return {};
}

// Milliseconds since 1970, "-" and 32 hex digits, for example "1700000000000-" and the digits: 46
// characters, within the limit of is_valid_store_id. The random part keeps two ids of one
// millisecond apart.
Result<std::string> new_store_id(system_clock::time_point now) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return std::to_string(millis) + "-" + uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4()));
}

// Adds up raw text lengths as an early check before any parsing or hashing. The written record can
// be larger, since JSON adds names and escapes, so write_recovery_draft_file checks the size
// again.
std::uint64_t counted_input_bytes(const SaveRecoveryDraftInput& input) {
    const auto length = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
    return input.project_path.size() + length(input.project_id) + input.disk_baseline_hash.size() +
           length(input.disk_baseline_modified_at) + input.workspace_json.size() + input.source_code.size() +
           input.board.size() + input.fqbn.size() + input.board_package_id.size() + input.options.size() +
           length(input.expected_full_state_hash);
}

// The newest stored draft holds the same state against the same baseline and project.
bool is_same_recovery_draft_identity(const RecoveryDraft& stored, const RecoveryDraft& fresh) {
    return stored.full_state_hash == fresh.full_state_hash &&
           stored.disk_baseline_hash == fresh.disk_baseline_hash &&
           stored.disk_baseline_modified_at == fresh.disk_baseline_modified_at &&
           stored.project_id == fresh.project_id;
}

// Also used to rewrite a draft in place: the file name comes from the id, so a draft with an
// existing id replaces its old file.
Result<fs::path> write_recovery_draft_file(const fs::path& folder, const RecoveryDraft& draft) {
    std::error_code error;
    if (fs::create_directories(folder, error); error) {
        return fail(error.message());
    }
    const std::string bytes = json::serialize(draft);
    // Measured on the final bytes, because read_recovery_draft refuses anything above the same
    // limit.
    if (bytes.size() > k_max_recovery_draft_bytes) {
        return fail("Recovery draft is too large (maximum {} MiB)", k_max_recovery_draft_bytes / k_mebibyte);
    }
    const fs::path file = draft_file(folder, draft.id);
    // Must keep the form is_temp_file_name accepts, or a file left by an interrupted write would
    // never be cleaned up.
    const std::string temp_name = "." + draft.id + "." +
                                  uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4())) +
                                  std::string(k_temp_suffix);
    ZARN_TRY(platform::fs::write_file_through_temp(file, temp_name, bytes));
    return file;
}

// Keeps the newest drafts within both bounds, the one just written (`written_id`) ahead of all
// others: a clock set back must not make a save delete its own draft. A removed draft does not
// count, so an older, smaller one may still fit.
Result<void> retain_newest(std::vector<LoadedRecoveryDraft> drafts, std::size_t max_count,
                           std::uint64_t max_bytes, std::string_view written_id) {
    // `drafts` must arrive newest first. The stable partition moves the written draft to the front
    // and leaves the order of the others as it was.
    std::ranges::stable_partition(
        drafts, [&](const LoadedRecoveryDraft& loaded) { return loaded.draft.id == written_id; });
    std::size_t kept = 0;
    std::uint64_t kept_bytes = 0;
    for (const LoadedRecoveryDraft& loaded : drafts) {
        // With a bound of 10 and sizes 6, 5, 3, the 6 stays, the 5 would make 11 and is removed,
        // and the 3 makes 9 and stays.
        const std::uint64_t candidate = saturating_add(kept_bytes, loaded.byte_size);
        if (kept < max_count && candidate <= max_bytes) {
            ++kept;
            kept_bytes = candidate;
            continue;
        }
        ZARN_TRY(remove_draft_file_if_present(loaded.path));
    }
    return {};
}

bool is_storage_key_name(std::string_view name) {
    return name.size() == 64 && std::ranges::all_of(name, is_hex_digit);
}

// Applies the bounds that hold for all projects together, after the save has applied the project's
// own. Since it scans every project folder, it also clears their stale temporary files and
// quarantines their damaged drafts.
Result<void> prune_recovery_drafts(const fs::path& drafts_root, std::string_view written_id,
                                   system_clock::time_point now) {
    if (!disk::exists(drafts_root)) {
        return {};
    }
    auto entries = platform::fs::folder_entries(drafts_root);
    if (!entries) {
        return fail(entries.error().text());
    }
    std::vector<fs::path> folders;
    for (platform::fs::FolderEntry& entry : *entries) {
        // Only folders named like a storage key are project folders; anything else below the root
        // is left untouched.
        if (entry.kind == disk::Kind::folder && is_storage_key_name(entry.path.filename().string())) {
            folders.push_back(std::move(entry.path));
        }
    }
    std::vector<LoadedRecoveryDraft> all;
    for (const fs::path& folder : folders) {
        std::ranges::move(ZARN_TRY(scan_recovery_drafts(folder, now)), std::back_inserter(all));
    }
    // Each scan is sorted only within its project, so the joined list needs its own sort before
    // retain_newest.
    std::ranges::sort(all, newer_first);
    return retain_newest(std::move(all), k_max_kept_drafts, k_max_kept_draft_bytes, written_id);
}

// The draft a save would write, before its id and time are known.
Result<RecoveryDraft> draft_of_input(const SaveRecoveryDraftInput& input) {
    if (is_blank(input.project_path)) {
        return fail("Project path is required");
    }
    if (is_blank(input.board) || is_blank(input.fqbn)) {
        return fail("Board and FQBN are required");
    }
    if (counted_input_bytes(input) > k_max_recovery_draft_bytes) {
        return fail("Recovery draft is too large (maximum {} MiB)", k_max_recovery_draft_bytes / k_mebibyte);
    }
    ZARN_TRY(validate_recovery_draft_json(input.workspace_json, input.options));
    records::ProjectRecoveryBaseline baseline =
        ZARN_TRY(compute_project_disk_baseline(input.project_path, input.project_id));
    RecoveryDraft draft;
    draft.schema_version = records::k_recovery_draft_schema_version;
    // The caller's hash, if given, wins over the fresh one: it names the disk state the editor
    // started from, which may differ from what is on disk now.
    draft.disk_baseline_hash =
        is_blank(input.disk_baseline_hash)
            ? baseline.sha256
            : ZARN_TRY(normalize_sha256_digest(input.disk_baseline_hash, "Disk baseline hash"));
    draft.disk_baseline_modified_at = ZARN_TRY(normalize_disk_baseline_time(input.disk_baseline_modified_at));
    // The time is filled in separately, so a caller's hash without a time is stored with the time
    // just read from disk.
    if (!draft.disk_baseline_modified_at) {
        draft.disk_baseline_modified_at = baseline.modified_at;
    }
    draft.board = text::trim_white_space(input.board);
    draft.fqbn = text::trim_white_space(input.fqbn);
    draft.board_package_id = text::trim_white_space(input.board_package_id);
    // Done before the hash is computed, so that the stored fields and the hash agree on the
    // substituted value.
    if (draft.board_package_id.empty()) {
        draft.board_package_id = draft.board;
    }
    if (input.build_target) {
        ZARN_TRY(validate_project_build_target(*input.build_target, input.board, draft.board_package_id,
                                               input.options));
    }
    // Hashes the trimmed fields exactly as they are stored, because read_recovery_draft recomputes
    // the hash from the stored ones.
    draft.full_state_hash =
        compute_recovery_full_state_hash(input.workspace_json, input.source_code, draft.board, draft.fqbn,
                                         draft.board_package_id, input.options, input.build_target);
    // Optional cross-check: a caller that hashed the state itself learns here if the two sides
    // disagree, before anything is written.
    if (input.expected_full_state_hash && !is_blank(*input.expected_full_state_hash)) {
        const std::string expected = ZARN_TRY(normalize_sha256_digest(
            text::trim_white_space(*input.expected_full_state_hash), "Expected full state hash"));
        if (expected != draft.full_state_hash) {
            return fail("Client and backend full-state hashes do not match");
        }
    }
    draft.project_id = std::move(baseline.project_id);
    // The name must be taken before the next line moves the path out of the baseline.
    draft.project_name = derive_project_display_name(baseline.project_path);
    draft.project_path = std::move(baseline.project_path);
    draft.workspace_json = input.workspace_json;
    draft.source_code = input.source_code;
    draft.options = input.options;
    draft.build_target = input.build_target;
    return draft;
}

}  // namespace

// Only computes the path. The path of an existing project is resolved first, so a link and its
// target lead to the same folder.
fs::path project_recovery_drafts_dir(const fs::path& drafts_root, std::string_view project_path) {
    return drafts_root / compute_project_storage_key(project_path, StorageKeyVariant::drafts);
}

// Brings both accepted spellings to one form, "sha256:" and 64 lower-case digits, so digests can
// be compared as plain text. The prefix itself is matched with its case: "SHA256:" is refused.
// `label` only names the field in the error.
Result<std::string> normalize_sha256_digest(std::string_view value, std::string_view label) {
    std::string_view digits = text::trim_white_space(value);
    if (digits.starts_with("sha256:")) {
        digits.remove_prefix(7);
    }
    if (digits.size() != 64 || !std::ranges::all_of(digits, is_hex_digit)) {
        return fail("{} must be a SHA-256 digest", label);
    }
    return "sha256:" + text::to_ascii_lowercase(digits);
}

// The workspace must be a JSON object, while the options may be any JSON value, so "[]" or "null"
// passes.
Result<void> validate_recovery_draft_json(std::string_view workspace_json, std::string_view options) {
    const auto workspace = json::parse(workspace_json);
    if (!workspace) {
        return fail("Recovery workspace is not valid JSON: {}", workspace.error().message);
    }
    if (workspace->kind() != json::Kind::object) {
        return fail("Recovery workspace must be a JSON object");
    }
    if (const auto parsed = json::parse(options); !parsed) {
        return fail("Recovery board options are not valid JSON: {}", parsed.error().message);
    }
    return {};
}

// Writing the members as a JSON array keeps their borders: "ab", "c" and "a", "bc" hash
// differently, which plain joining would not ensure. The texts are hashed as strings, so a mere
// change of white space in the workspace JSON gives another hash.
std::string compute_recovery_full_state_hash(std::string_view workspace_json, std::string_view source_code,
                                             std::string_view board, std::string_view fqbn,
                                             std::string_view board_package_id, std::string_view options,
                                             const std::optional<std::string>& build_target) {
    json::Array members;
    for (const std::string_view member :
         {k_full_state_tag, workspace_json, source_code, board, fqbn, board_package_id, options}) {
        members.emplace_back(std::string(member));
    }
    // Added only when present: a draft without a build target hashes seven members, one with an
    // empty target eight.
    if (build_target) {
        members.emplace_back(*build_target);
    }
    return "sha256:" + hash::sha256_hex(json::write(json::Value(std::move(members))));
}

// The text is checked but not reformatted; only surrounding white space goes. Absent and blank
// both become no value, which lets draft_of_input fall back to the baseline's time.
Result<std::optional<std::string>> normalize_disk_baseline_time(const std::optional<std::string>& time) {
    const std::string_view trimmed = time ? text::trim_white_space(*time) : std::string_view();
    if (trimmed.empty()) {
        return std::optional<std::string>();
    }
    if (auto parsed = time::parse_rfc3339(trimmed); !parsed) {
        return fail("Disk baseline time is invalid: {}", parsed.error().message);
    }
    return std::optional<std::string>(trimmed);
}

RecoveryDraftSummary summarize_recovery_draft(const LoadedRecoveryDraft& loaded) {
    return records::recovery_draft_summary(loaded.draft, loaded.byte_size);
}

// Accepts a draft only if the record, its file name and its folder all agree. It changes nothing
// on disk; scan_recovery_drafts and load_recovery_draft_file decide to quarantine what fails here.
Result<LoadedRecoveryDraft> read_recovery_draft(const fs::path& file) {
    struct stat status {};
    if (disk::look_following(file.c_str(), status) != 0) {
        return fail(system_text(errno));
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > k_max_recovery_draft_bytes) {
        return fail("Recovery draft exceeds the {} MiB safety limit",
                    k_max_recovery_draft_bytes / k_mebibyte);
    }
    // Bounded again, as the file may have grown since its size was looked up.
    const std::string bytes =
        ZARN_TRY(platform::fs::read_file_following_links_bounded(file, k_max_recovery_draft_bytes));
    auto parsed = json::read_document<RecoveryDraft>(bytes);
    if (!parsed) {
        return fail("Invalid recovery draft '{}': {}", file.string(), parsed.error().message);
    }
    const RecoveryDraft& draft = *parsed;
    if (draft.build_target) {
        ZARN_TRY(validate_project_build_target(*draft.build_target, draft.board, draft.board_package_id,
                                               draft.options));
    }
    if (draft.schema_version != records::k_recovery_draft_schema_version) {
        return fail("Unsupported recovery draft schema version {}", draft.schema_version);
    }
    const std::string name = file.filename().string();
    if (!is_draft_file_name(name)) {
        return fail("Invalid recovery draft file name");
    }
    const std::string_view id = std::string_view(name).substr(0, name.size() - k_draft_suffix.size());
    if (!is_valid_store_id(id)) {
        return fail("Invalid recovery draft id");
    }
    // Later loads and deletes find the file by id, so a file renamed by hand, whose record still
    // holds the old id, is refused.
    if (id != draft.id) {
        return fail("Recovery draft id does not match its file name");
    }
    const std::string folder = file.parent_path().filename().string();
    if (folder.empty() || !text::is_valid_utf8(folder)) {
        return fail("Recovery draft storage directory is invalid");
    }
    // Refuses a draft copied into another project's folder. It is also why a renamed project's
    // drafts need refile_recovery_drafts before the next scan.
    if (folder != compute_project_storage_key(draft.project_path, StorageKeyVariant::drafts)) {
        return fail("Recovery draft is stored under the wrong project");
    }
    if (is_blank(draft.project_id)) {
        return fail("Recovery draft has no project id");
    }
    if (auto created = time::parse_rfc3339(draft.created_at); !created) {
        return fail("Recovery draft time is invalid: {}", created.error().message);
    }
    // The normalised values are dropped; these calls serve only as checks, and the draft keeps its
    // stored spelling.
    ZARN_TRY(normalize_sha256_digest(draft.disk_baseline_hash, "Disk baseline hash"));
    ZARN_TRY(normalize_disk_baseline_time(draft.disk_baseline_modified_at));
    ZARN_TRY(validate_recovery_draft_json(draft.workspace_json, draft.options));
    if (is_blank(draft.board) || is_blank(draft.fqbn)) {
        return fail("Recovery draft board and FQBN are required");
    }
    // Covers the editor state only. Path, name, project id, creation time and baseline are not
    // hashed, so they can be rewritten without a new hash.
    const std::string computed =
        compute_recovery_full_state_hash(draft.workspace_json, draft.source_code, draft.board, draft.fqbn,
                                         draft.board_package_id, draft.options, draft.build_target);
    if (ZARN_TRY(normalize_sha256_digest(draft.full_state_hash, "Full state hash")) != computed) {
        return fail("Recovery draft full-state hash does not match its payload");
    }
    return LoadedRecoveryDraft{file, std::move(*parsed), size};
}

// Moves the file instead of deleting it, so its content can still be recovered by hand. `damage`
// appears only in the error text of a failed move.
Result<fs::path> quarantine_recovery_draft(const fs::path& file, std::string_view damage) {
    const fs::path parent = file.parent_path();
    if (parent.empty()) {
        return fail("Recovery draft has no parent directory");
    }
    const fs::path quarantine = parent / k_quarantine_folder;
    std::error_code error;
    if (fs::create_directories(quarantine, error); error) {
        return fail(error.message());
    }
    const std::string name = file.filename().string();
    // The fresh id keeps a second damaged file of the same name from replacing the first. The
    // ".corrupt" ending means the name no longer counts as a draft.
    const fs::path target =
        quarantine / fmt::format("{}.{}.corrupt", text::is_valid_utf8(name) ? name : "unknown-draft",
                                 ZARN_TRY(new_store_id(disk::wall_now())));
    if (fs::rename(file, target, error); error) {
        return fail("Failed to quarantine damaged recovery draft '{}': {} (damage: {})", file.string(),
                    error.message(), damage);
    }
    return target;
}

Result<void> remove_draft_file_if_present(const fs::path& file) {
    std::error_code error;
    // fs::remove reports a missing file as false without an error, so a file that is already gone
    // counts as removed.
    if (fs::remove(file, error); error) {
        return fail(error.message());
    }
    return {};
}

// Changes the folder as it reads: stale temporary files go and damaged drafts move to quarantine.
// A missing folder gives an empty list, as for a project that never had a draft.
Result<std::vector<LoadedRecoveryDraft>> scan_recovery_drafts(const fs::path& folder,
                                                              system_clock::time_point now) {
    if (!disk::exists(folder)) {
        return std::vector<LoadedRecoveryDraft>{};
    }
    ZARN_TRY(remove_stale_temp_files(folder, now));
    std::vector<LoadedRecoveryDraft> drafts;
    for (const auto& [path, entry] : ZARN_TRY(regular_files(folder))) {
        if (!is_draft_file_name(path.filename().string())) {
            continue;
        }
        auto loaded = read_recovery_draft(path);
        if (loaded) {
            drafts.push_back(std::move(*loaded));
            continue;
        }
        if (auto moved = quarantine_recovery_draft(path, loaded.error().message)) {
            warn(fmt::format("Quarantined damaged recovery draft '{}': {}", path.string(),
                             loaded.error().message));
        } else {
            // The damaged file could not be moved and stays in place. It is left out of the result
            // and the scan goes on, so one bad file does not hide the good ones.
            warn(moved.error().message);
        }
    }
    // Callers rely on this order: a save takes the front as the newest, and retain_newest keeps
    // from the front.
    std::ranges::sort(drafts, newer_first);
    return drafts;
}

Result<RecoveryDraftSummary> save_recovery_draft_file(const fs::path& drafts_root,
                                                      const SaveRecoveryDraftInput& input,
                                                      system_clock::time_point now) {
    RecoveryDraft draft = ZARN_TRY(draft_of_input(input));
    // Uses the canonical path from the draft, the same one read_recovery_draft later checks the
    // folder name against.
    const fs::path folder = project_recovery_drafts_dir(drafts_root, draft.project_path);
    const std::vector<LoadedRecoveryDraft> stored = ZARN_TRY(scan_recovery_drafts(folder, now));
    // Only the newest draft is compared. Saving A twice writes one file, but A, B, A writes three,
    // as the last A differs from B.
    if (!stored.empty() && is_same_recovery_draft_identity(stored.front().draft, draft)) {
        return summarize_recovery_draft(stored.front());
    }
    // Id and creation time come from the same `now`, so ids and times sort alike.
    draft.id = ZARN_TRY(new_store_id(now));
    draft.created_at = time::format_utc_rfc3339_millis(now);
    const fs::path file = ZARN_TRY(write_recovery_draft_file(folder, draft));
    // Scans again so that the new file is among the drafts counted against the project's bounds.
    ZARN_TRY(retain_newest(ZARN_TRY(scan_recovery_drafts(folder, now)), k_max_kept_project_drafts,
                           k_max_kept_project_draft_bytes, draft.id));
    ZARN_TRY(prune_recovery_drafts(drafts_root, draft.id, now));
    // Reads the file back, so the summary carries its size on disk and the save succeeds only if
    // the draft can be loaded again.
    return summarize_recovery_draft(ZARN_TRY(read_recovery_draft(file)));
}

// Run after the project's folder has been renamed to the new path's key. It rewrites path and name
// in each readable draft, and with `rebase` also moves drafts from one known disk state to
// another.
Result<void> refile_recovery_drafts(const fs::path& folder, std::string_view new_path,
                                    const std::optional<DraftRebase>& rebase) {
    constexpr std::string_view path_identity = "path-sha256:";
    auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return fail("{}: {}", folder.string(), entries.error().text());
    }
    for (const platform::fs::FolderEntry& entry : *entries) {
        const fs::path& file = entry.path;
        if (!is_draft_file_name(file.filename().string())) {
            continue;
        }
        // The folder's name is already the new path's key, so the records are read as they stand and
        // one that does not parse is left for the next scan to quarantine.
        auto bytes = platform::fs::read_file_following_links_bounded(file, k_max_recovery_draft_bytes);
        auto parsed = bytes ? json::read_document<RecoveryDraft>(*bytes) : std::unexpected(bytes.error());
        if (!parsed) {
            continue;
        }
        RecoveryDraft& draft = *parsed;
        draft.project_path = std::string(new_path);
        draft.project_name = derive_project_display_name(new_path);
        // Only an id derived from the path follows the rename. An id that the caller supplied
        // stays as it is.
        if (draft.project_id.starts_with(path_identity)) {
            draft.project_id =
                std::string(path_identity) + compute_project_storage_key(new_path, StorageKeyVariant::drafts);
        }
        // Drafts made against some other disk state keep their baseline. `from_hash` must be in
        // normalised form; a stored digest that cannot be normalised gives an error value, which
        // equals no hash.
        if (rebase && normalize_sha256_digest(draft.disk_baseline_hash, "") == rebase->from_hash) {
            draft.disk_baseline_hash = rebase->to.sha256;
            draft.disk_baseline_modified_at = rebase->to.modified_at;
        }
        // The id is unchanged, so this replaces the old file. The stored state hash still holds,
        // as none of the rewritten fields is part of it.
        ZARN_TRY(write_recovery_draft_file(folder, draft));
    }
    return {};
}

// Listing goes through the scan, so it too can clear temporary files and quarantine damaged
// drafts. The summaries come newest first.
Result<std::vector<RecoveryDraftSummary>> list_recovery_drafts_for_project(const fs::path& drafts_root,
                                                                           std::string_view project_path) {
    if (is_blank(project_path)) {
        return fail("Project path is required");
    }
    std::vector<RecoveryDraftSummary> summaries;
    for (const LoadedRecoveryDraft& loaded : ZARN_TRY(scan_recovery_drafts(
             project_recovery_drafts_dir(drafts_root, project_path), disk::wall_now()))) {
        summaries.push_back(summarize_recovery_draft(loaded));
    }
    return summaries;
}

Result<RecoveryDraft> load_recovery_draft_file(const fs::path& drafts_root, std::string_view project_path,
                                               std::string_view draft_id) {
    if (is_blank(project_path)) {
        return fail("Project path is required");
    }
    // Checked before the id becomes part of a file path.
    if (!is_valid_store_id(draft_id)) {
        return fail("Invalid recovery draft id");
    }
    const fs::path file = draft_file(project_recovery_drafts_dir(drafts_root, project_path), draft_id);
    // Tells a draft that is simply gone from one that is damaged, so a missing file never reaches
    // the quarantine step.
    if (!disk::exists(file)) {
        return fail("Recovery draft was not found");
    }
    auto loaded = read_recovery_draft(file);
    if (loaded) {
        return std::move(loaded->draft);
    }
    // The load fails whether or not the move works. The message then gives either the new place or
    // "quarantine unavailable", along with the damage found.
    const auto moved = quarantine_recovery_draft(file, loaded.error().message);
    return fail("Recovery draft is damaged and was quarantined at '{}': {}",
                moved ? moved->string() : std::string("quarantine unavailable"), loaded.error().message);
}

// The draft is not read first, so a damaged one can be deleted too, and deleting the same id twice
// succeeds both times.
Result<void> delete_recovery_draft_file(const fs::path& drafts_root, std::string_view project_path,
                                        std::string_view draft_id) {
    if (is_blank(project_path)) {
        return fail("Project path is required");
    }
    if (!is_valid_store_id(draft_id)) {
        return fail("Invalid recovery draft id");
    }
    return remove_draft_file_if_present(
        draft_file(project_recovery_drafts_dir(drafts_root, project_path), draft_id));
}

// Removes the project's whole folder, including quarantined drafts and temporary files. A folder
// that does not exist counts as discarded.
Result<void> discard_project_recovery_drafts_dir(const fs::path& drafts_root, std::string_view project_path) {
    if (is_blank(project_path)) {
        return fail("Project path is required");
    }
    const fs::path folder = project_recovery_drafts_dir(drafts_root, project_path);
    if (!disk::exists(folder)) {
        return {};
    }
    std::error_code error;
    if (fs::remove_all(folder, error); error) {
        return fail(error.message());
    }
    return {};
}

}  // namespace zarn::app::projects::state_stores
