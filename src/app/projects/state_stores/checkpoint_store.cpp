/*
 * Stores project checkpoints as one JSON file each, in a folder computed from the storage root and
 * the project path. Creating one checks the input, writes the file atomically, prunes the folder
 * and reads the new file back for its summary. Listing, pruning and refiling share one scan, which
 * skips files that fail to load, whereas loading by id reports the failure. Nothing is cached
 * between calls, so the folder is the only state.
 */
#include "app/projects/state_stores/checkpoint_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "app/projects/document/build_target_check.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::projects::state_stores {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Used to build names, to filter the scan and to clean up abandoned writes, so changing it hides
// the checkpoints already on disk.
constexpr std::string_view k_checkpoint_suffix = ".checkpoint.json";
// Counted in characters, not bytes: 80 characters can take up to 320 bytes of UTF-8.
constexpr std::size_t k_max_reason_characters = 80;

// The id enters the path unaltered, so it must be checked first: load and delete call
// is_valid_store_id, and create uses an id it generated itself. The id "1500-ab" gives the file
// "1500-ab.checkpoint.json".
fs::path checkpoint_file(const fs::path& root, std::string_view project_path, std::string_view id) {
    return project_checkpoints_dir(root, project_path) / (std::string(id) + std::string(k_checkpoint_suffix));
}

bool is_checkpoint_file_name(const std::string& name) {
    return name.size() >= k_checkpoint_suffix.size() && name.ends_with(k_checkpoint_suffix) &&
           text::is_valid_utf8(name);
}

// The first `count` characters of `text`.
std::string first_characters(std::string_view text, std::size_t count) {
    // A byte offset that moves on by whole characters, so the cut never splits a multi-byte
    // sequence. For "aéb" and a count of 2 it goes 0, 1, 3 and the result is the three bytes of
    // "aé". Shorter text comes back whole.
    std::size_t end = 0;
    for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
        end += text::decode_utf8(text, end).length;
    }
    return std::string(text.substr(0, end));
}

Result<void> check_create_input(const CreateProjectCheckpointInput& input) {
    if (is_blank(input.project_path)) {
        return fail("Project path is required");
    }
    if (is_blank(input.board)) {
        return fail("Board is required");
    }
    // Parsed only to check it; the checkpoint stores the caller's text as given. A leading byte
    // order mark is skipped for the check.
    const auto workspace = json::parse(text::strip_utf8_bom(input.workspace_json));
    if (!workspace) {
        return fail("Checkpoint workspace is not valid JSON: {}", workspace.error().message);
    }
    if (workspace->kind() != json::Kind::object) {
        return fail("Checkpoint workspace must be a JSON object");
    }
    // Options may be any valid JSON value, while the workspace has to be an object.
    if (const auto options = json::parse(input.options); !options) {
        return fail("Checkpoint board options are not valid JSON: {}", options.error().message);
    }
    return {};
}

// Joins the milliseconds since the epoch and a random UUID, so two checkpoints made in the same
// millisecond still get different names. A time 1.5 seconds after the epoch gives "1500-" followed
// by the UUID.
Result<std::string> new_checkpoint_id(std::chrono::system_clock::time_point now) {
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return std::to_string(millis) + "-" + uuid::to_simple_text(id);
}

// Keeps the newest checkpoints within both bounds, the one just written (`written_id`) ahead of all
// others: checkpoints dated in the future by a clock set back must not push it out. A removed one
// does not count, so an older, smaller one may still fit.
Result<void> prune_project_checkpoints(const fs::path& folder, std::string_view written_id) {
    std::vector<LoadedProjectCheckpoint> checkpoints = ZARN_TRY(scan_project_checkpoints(folder));
    // The scan returns newest first; the stable partition moves the written checkpoint to the
    // front and leaves the others in that order.
    std::ranges::stable_partition(checkpoints, [&](const LoadedProjectCheckpoint& loaded) {
        return loaded.checkpoint.id == written_id;
    });
    std::size_t kept_count = 0;
    std::uint64_t kept_bytes = 0;
    for (const LoadedProjectCheckpoint& loaded : checkpoints) {
        // Saturating, because a sum that wrapped round to a small number would pass the byte bound
        // below.
        const std::uint64_t candidate = saturating_add(kept_bytes, loaded.byte_size);
        // The first checkpoint stays even if it alone exceeds the byte bound. With a bound of 100
        // and sizes 60, 50 and 30, 60 is kept, 50 is removed because 110 is too much, and 30 is
        // kept for a total of 90.
        if (kept_count < k_max_kept_checkpoints &&
            (candidate <= k_max_kept_checkpoint_bytes || kept_count == 0)) {
            ++kept_count;
            kept_bytes = candidate;
            continue;
        }
        // A file that has vanished since the scan is no error, as fs::remove then returns false
        // and leaves the error code clear. A real failure stops the pruning, and files removed
        // before it stay removed.
        std::error_code error;
        if (fs::remove(loaded.path, error); error) {
            return fail("Failed to prune checkpoint '{}': {}", loaded.path.string(), error.message());
        }
    }
    return {};
}

}  // namespace

// Only computes the path; create_project_checkpoint_file is what makes the folder.
fs::path project_checkpoints_dir(const fs::path& root, std::string_view project_path) {
    return root / compute_project_storage_key(project_path, StorageKeyVariant::checkpoints);
}

// Leaves out the workspace, code and options. The byte size comes from the loaded file, since the
// checkpoint itself does not hold it.
ProjectCheckpointSummary summarize_project_checkpoint(const LoadedProjectCheckpoint& loaded) {
    const ProjectCheckpoint& checkpoint = loaded.checkpoint;
    return ProjectCheckpointSummary{.id = checkpoint.id,
                                    .project_name = checkpoint.project_name,
                                    .reason = checkpoint.reason,
                                    .created_at = checkpoint.created_at,
                                    .board = checkpoint.board,
                                    .board_package_id = checkpoint.board_package_id,
                                    .block_count = checkpoint.block_count,
                                    .byte_size = loaded.byte_size};
}

Result<LoadedProjectCheckpoint> read_project_checkpoint(const fs::path& file) {
    struct stat status {};
    // Follows links, so the size checked is that of the target. errno has to be read before
    // another call can overwrite it.
    if (disk::look_following(file.c_str(), status) != 0) {
        return fail(platform::fs::SystemError{errno}.text());
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > k_max_checkpoint_bytes) {
        return fail("Checkpoint exceeds the {} MiB safety limit", k_max_checkpoint_bytes / (1024 * 1024));
    }
    // Bounded again, because the file may have grown since its size was taken.
    const std::string bytes =
        ZARN_TRY(platform::fs::read_file_following_links_bounded(file, k_max_checkpoint_bytes));
    auto checkpoint = state_documents::deserialize_project_checkpoint(bytes);
    if (!checkpoint) {
        return fail("Invalid checkpoint '{}': {}", file.string(), checkpoint.error().message);
    }
    // Applies the same check as creation, so a file whose build target does not fit its board,
    // package and options is refused.
    if (checkpoint->build_target) {
        ZARN_TRY(validate_project_build_target(*checkpoint->build_target, checkpoint->board,
                                               checkpoint->board_package_id, checkpoint->options));
    }
    // Must match exactly: older versions are refused as well as newer ones.
    if (checkpoint->schema_version != state_documents::k_project_checkpoint_schema_version) {
        return fail("Unsupported checkpoint schema version {}", checkpoint->schema_version);
    }
    return LoadedProjectCheckpoint{file, std::move(*checkpoint), size};
}

Result<std::vector<LoadedProjectCheckpoint>> scan_project_checkpoints(const fs::path& folder) {
    // A project without a folder has no checkpoints yet, which is an empty result and not a
    // failure.
    if (!disk::exists(folder)) {
        return std::vector<LoadedProjectCheckpoint>{};
    }
    // Writes cut short by a program that was killed leave temporary files that nothing else removes.
    platform::fs::remove_abandoned_atomic_writes(folder, k_checkpoint_suffix);
    auto entries = platform::fs::folder_entries(folder);
    if (!entries) {
        return fail(entries.error().text());
    }
    std::vector<LoadedProjectCheckpoint> found;
    for (const platform::fs::FolderEntry& entry : *entries) {
        // The kind is taken after following links, so a link to a regular file counts, while a
        // folder with a matching name is skipped.
        if (!is_checkpoint_file_name(entry.path.filename().string()) ||
            platform::fs::followed_kind(entry) != disk::Kind::file) {
            continue;
        }
        // A file that fails to load is passed over, so one damaged checkpoint does not block the
        // rest. Pruning therefore neither counts nor removes it, and refiling leaves it unchanged.
        if (auto loaded = read_project_checkpoint(entry.path)) {
            found.push_back(std::move(*loaded));
        }
    }
    // Newest first, with the id breaking ties so that equal times still give a fixed order.
    // Pruning relies on this order.
    std::ranges::sort(found, [](const LoadedProjectCheckpoint& a, const LoadedProjectCheckpoint& b) {
        return std::tie(a.checkpoint.created_at, a.checkpoint.id) >
               std::tie(b.checkpoint.created_at, b.checkpoint.id);
    });
    return found;
}

Result<ProjectCheckpointSummary> create_project_checkpoint_file(const fs::path& root,
                                                                const CreateProjectCheckpointInput& input,
                                                                std::chrono::system_clock::time_point now) {
    // Runs before anything touches the disk, so refused input leaves no folder or file behind.
    ZARN_TRY(check_create_input(input));
    const std::string id = ZARN_TRY(new_checkpoint_id(now));
    if (input.build_target) {
        ZARN_TRY(validate_project_build_target(*input.build_target, input.board, input.board_package_id,
                                               input.options));
    }
    const std::string project_path(text::trim_white_space(input.project_path));
    // The reason is trimmed before it is cut, so leading white space does not use up its 80
    // characters.
    const ProjectCheckpoint checkpoint{
        .schema_version = state_documents::k_project_checkpoint_schema_version,
        .id = id,
        .project_path = project_path,
        .project_name = derive_project_display_name(input.project_path),
        .reason = first_characters(text::trim_white_space(input.reason), k_max_reason_characters),
        .created_at = time::format_utc_rfc3339_offset(now),
        .workspace_json = input.workspace_json,
        .code = input.code,
        .board = input.board,
        .board_package_id = input.board_package_id,
        .options = input.options,
        .build_target = input.build_target,
        .block_count = input.block_count,
    };
    const fs::path folder = project_checkpoints_dir(root, project_path);
    std::error_code error;
    // Tests the error code and not the return value, which is also false when the folder already
    // exists.
    if (fs::create_directories(folder, error); error) {
        return fail(error.message());
    }
    const std::string bytes = state_documents::serialize_project_checkpoint(checkpoint);
    // The same limit that reading enforces; a larger file would be written and then refused by
    // every later scan.
    if (bytes.size() > k_max_checkpoint_bytes) {
        return fail("Checkpoint is too large (maximum {} MiB)", k_max_checkpoint_bytes / (1024 * 1024));
    }
    const fs::path file = checkpoint_file(root, project_path, id);
    // A scan never sees a partly written checkpoint: its temporary file does not end in the suffix.
    ZARN_TRY(platform::fs::write_file_atomically(file, bytes));
    // Pruning comes after the write, so a failed write costs no older checkpoint and the new file
    // counts towards the bounds.
    ZARN_TRY(prune_project_checkpoints(folder, id));
    // Reading the file back gives the summary its size on disk and confirms that the stored
    // checkpoint loads.
    return summarize_project_checkpoint(ZARN_TRY(read_project_checkpoint(file)));
}

Result<std::vector<ProjectCheckpointSummary>> list_project_checkpoints_for_project(
    const fs::path& root, std::string_view project_path) {
    if (is_blank(project_path)) {
        return fail("Project path is required");
    }
    std::vector<ProjectCheckpointSummary> summaries;
    // Each file is loaded in full just to build its summary; the newest-first order of the scan is
    // kept.
    for (const LoadedProjectCheckpoint& loaded :
         ZARN_TRY(scan_project_checkpoints(project_checkpoints_dir(root, project_path)))) {
        summaries.push_back(summarize_project_checkpoint(loaded));
    }
    return summaries;
}

// Rewrites the stored project path and name in place; ids, times and file names stay, and the
// folder is not moved here. Loading compares the stored path's key with the requested one, so this
// has to accompany a change of project path. A failure leaves earlier files rewritten and later
// ones not; a repeat with the same path covers them all.
Result<void> refile_project_checkpoints(const fs::path& folder, std::string_view new_path) {
    for (LoadedProjectCheckpoint& loaded : ZARN_TRY(scan_project_checkpoints(folder))) {
        loaded.checkpoint.project_path = std::string(new_path);
        loaded.checkpoint.project_name = derive_project_display_name(new_path);
        ZARN_TRY(platform::fs::write_file_atomically(loaded.path,
                                                     state_documents::serialize_project_checkpoint(loaded.checkpoint)));
    }
    return {};
}

Result<ProjectCheckpoint> load_project_checkpoint_file(const fs::path& root, std::string_view project_path,
                                                       std::string_view id) {
    // Has to come before the id becomes part of a file path.
    if (!is_valid_store_id(id)) {
        return fail("Invalid checkpoint id");
    }
    LoadedProjectCheckpoint loaded =
        ZARN_TRY(read_project_checkpoint(checkpoint_file(root, project_path, id)));
    // Catches a file that was renamed or copied under another id.
    if (loaded.checkpoint.id != id) {
        return fail("Checkpoint id does not match its file name");
    }
    // Compares storage keys and not the path text, so two spellings that yield the same key count
    // as the same project.
    if (compute_project_storage_key(loaded.checkpoint.project_path, StorageKeyVariant::checkpoints) !=
        compute_project_storage_key(project_path, StorageKeyVariant::checkpoints)) {
        return fail("Checkpoint does not belong to this project");
    }
    // The explicit move is needed: a member of a local variable is not moved implicitly on return
    // and would be copied.
    return std::move(loaded.checkpoint);
}

Result<void> delete_project_checkpoint_file(const fs::path& root, std::string_view project_path,
                                            std::string_view id) {
    if (is_blank(project_path)) {
        return fail("Project path is required");
    }
    if (!is_valid_store_id(id)) {
        return fail("Invalid checkpoint id");
    }
    // The file is not parsed, so a damaged checkpoint that listing skips can still be deleted by
    // its id.
    const fs::path file = checkpoint_file(root, project_path, id);
    // Deleting a checkpoint that is already gone succeeds, so the call can be repeated.
    if (!disk::exists(file)) {
        return {};
    }
    std::error_code error;
    if (fs::remove(file, error); error) {
        return fail(error.message());
    }
    return {};
}

}  // namespace zarn::app::projects::state_stores
