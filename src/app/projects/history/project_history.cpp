/*
 * Carries a project's history along when the project is renamed, and finds or removes the folders
 * that hold it. A rename is driven by a `HistoryMove` saved as a JSON file: `begin_history_move`
 * writes it before the project is renamed, then `advance_history_move` takes one step per call and
 * saves the raised step number once the step's work is done. `rename_with_history` runs the steps
 * to the end, and `finish_history_moves` resumes files still there from their saved step. Old and
 * new folders pair up by position, so both lists need the same order of keys and stores.
 */
#include "app/projects/history/project_history.hpp"


#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/ai/ai_store.hpp"
#include "app/projects/history/kept_stores.hpp"
#include "app/projects/last_working_version/version_store.hpp"
#include "app/projects/state_stores/checkpoint_store.hpp"
#include "app/projects/state_stores/disk_baseline.hpp"
#include "app/projects/state_stores/project_storage.hpp"
#include "app/projects/state_stores/recovery_draft_store.hpp"
#include "base/uuid/uuid.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::projects::history {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// The stores read only folders named by a storage key, so a folder renamed to this prefix is out of
// every listing and retention pass before its removal starts.
constexpr std::string_view k_removed_prefix = ".removed-";

// The new name stays in the same parent, so the rename in `remove_folder` does not cross file
// systems, and the random id keeps it apart from the remains of an earlier removal.
Result<fs::path> aside_name(const fs::path& folder) {
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    return folder.parent_path() /
           fmt::format("{}{}-{}", k_removed_prefix, folder.filename().string(), uuid::to_simple_text(id));
}

// Empty when the folder is gone (or was never there); else what is left and why.
std::string remove_folder(const fs::path& folder) {
    if (!disk::exists(folder)) {
        return {};
    }
    const Result<fs::path> aside = aside_name(folder);
    if (!aside) {
        return fmt::format("{}: {}", folder.string(), aside.error().message);
    }
    if (std::rename(folder.c_str(), aside->c_str()) != 0) {
        // `errno` is taken before another call can change it. ENOENT means the folder went away
        // after the check above, which counts as removed.
        const platform::fs::SystemError error{errno};
        return error.code == ENOENT ? std::string() : fmt::format("{}: {}", folder.string(), error.text());
    }
    std::error_code error;
    fs::remove_all(*aside, error);
    return error ? fmt::format("{}: {}", aside->string(), error.message()) : std::string();
}

// Removes each folder as `remove_folder` does; answers what is left of those that could not go.
std::vector<std::string> remove_folders(std::vector<fs::path> folders) {
    std::ranges::sort(folders);
    const auto [first, last] = std::ranges::unique(folders);
    folders.erase(first, last);
    std::vector<std::string> left;
    for (const fs::path& folder : folders) {
        if (std::string failure = remove_folder(folder); !failure.empty()) {
            left.push_back(std::move(failure));
        }
    }
    return left;
}

// Drafts are rebased only when the baselines before and after the rename are both known; otherwise
// `rebase` stays empty and they are refiled under the new path alone.
Result<void> refile_drafts(const fs::path& folder, const HistoryMove& move) {
    std::optional<state_stores::DraftRebase> rebase;
    if (move.from_baseline && move.to_baseline) {
        rebase = state_stores::DraftRebase{.from_hash = *move.from_baseline, .to = *move.to_baseline};
    }
    return state_stores::refile_recovery_drafts(folder, move.to, rebase);
}

// The stores of the table that keep one folder per project, in the table's order: the order each key's
// folders are listed in a move.
std::vector<const KeptStore*> folder_stores() {
    std::vector<const KeptStore*> stores;
    for (const KeptStore& store : kept_stores()) {
        if (store.follows == FollowsProject::by_key_folder) {
            stores.push_back(&store);
        }
    }
    return stores;
}

// How a moved folder of `store` comes to have records that name the new path.
Result<void> refile_folder(const KeptStore& store, const fs::path& folder, const HistoryMove& move) {
    // A store added to the table with `by_key_folder` needs a branch here. Without one, a move
    // stops with an error at the first folder present for that store, and its file stays behind.
    if (store.folder == state_stores::k_recovery_drafts_folder) {
        return refile_drafts(folder, move);
    }
    if (store.folder == state_stores::k_project_checkpoints_folder) {
        return state_stores::refile_project_checkpoints(folder, move.to);
    }
    if (store.folder == last_working_version::k_last_working_version_folder) {
        return last_working_version::refile_last_working_versions(folder, move.to);
    }
    return fail("no way to move the history kept in {}", store.folder);
}

// Files every record of the stores that name their project's key under `to_key` (none: removes them).
// The AI chats are the one such store; a chat saved meanwhile would be written over with the record
// read before it, so the refile holds the store's lock.
Result<void> refile_key_fields(const HistoryRoots& roots, std::string_view from_key, std::string_view to_key) {
    for (const KeptStore& store : kept_stores()) {
        if (store.follows != FollowsProject::by_key_field) {
            continue;
        }
        if (store.owner != "`app/ai`") {
            return fail("no way to move the history kept in {}", store.where);
        }
        if (!roots.ai_store.empty()) {
            ZARN_TRY(roots.ai_store_lock->run(
                [&] { return ai::refile_project_chats(roots.ai_store, from_key, to_key); }));
        }
    }
    return {};
}

constexpr std::string_view k_move_suffix = ".json";
constexpr std::size_t k_move_limit_bytes = 1024 * 1024;

fs::path move_file(const fs::path& desktop_data_root, const HistoryMove& move) {
    return desktop_data_root / k_history_moves_folder / (move.id + std::string(k_move_suffix));
}

// Replaces the whole record. The atomic write matters: a kill must leave either the previous step
// or the new one to read, not part of a file.
Result<void> write_move(const fs::path& desktop_data_root, const HistoryMove& move) {
    std::error_code error;
    if (fs::create_directories(desktop_data_root / k_history_moves_folder, error); error) {
        return fail("{}: {}", (desktop_data_root / k_history_moves_folder).string(), error.message());
    }
    return platform::fs::write_file_atomically(move_file(desktop_data_root, move), json::serialize(move));
}

Result<void> remove_move(const fs::path& desktop_data_root, const HistoryMove& move) {
    std::error_code error;
    // A file that is already gone is no error to `fs::remove`, so the last step can be repeated.
    if (fs::remove(move_file(desktop_data_root, move), error); error) {
        return fail("{}: {}", move_file(desktop_data_root, move).string(), error.message());
    }
    return {};
}

}  // namespace

// The path as given comes first, then its counterpart if there is one: the folder /p/Foo adds
// /p/Foo/Foo.zarn, and /p/Foo/Foo.zarn adds /p/Foo, while /p/Bar.zarn stays alone. The folder case
// asks the disk, so a folder path yields a single key once the folder is gone.
std::vector<std::string> project_keys(std::string_view project_path) {
    std::vector<std::string> keys{std::string(project_path)};
    const fs::path path(project_path);
    if (disk::is_folder(path) && path.has_filename()) {
        keys.push_back((path / (path.filename().string() + ".zarn")).string());
    } else if (path.extension() == ".zarn" && path.stem() == path.parent_path().filename()) {
        keys.push_back(path.parent_path().string());
    }
    return keys;
}

// Keys form the outer loop and stores the inner one, and `advance_history_move` relies on that:
// with three stores, folders 0 to 2 belong to the first key and 3 to 5 to the second.
std::vector<fs::path> project_history_folders(const fs::path& desktop_data_root, std::string_view project_path) {
    std::vector<fs::path> folders;
    for (const std::string& key : project_keys(project_path)) {
        for (const KeptStore* store : folder_stores()) {
            folders.push_back(desktop_data_root / store->folder /
                              state_stores::compute_project_storage_key(key, store->variant));
        }
    }
    return folders;
}

const json::Record<HistoryMove>& json_record(json::Tag<HistoryMove>) {
    using json::member;
    // The baselines may be absent, because `begin_history_move` and step 0 leave out one they
    // cannot compute.
    constexpr json::MemberOptions optional{.presence = json::Presence::optional};
    static const json::Record<HistoryMove> record{
        "HistoryMove",
        {member<&HistoryMove::id>("id"), member<&HistoryMove::from>("from"), member<&HistoryMove::to>("to"),
         member<&HistoryMove::from_baseline>("fromBaseline", optional),
         member<&HistoryMove::from_folders>("fromFolders"), member<&HistoryMove::to_folders>("toFolders"),
         member<&HistoryMove::to_baseline>("toBaseline", optional), member<&HistoryMove::step>("step")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

// The roots keep a pointer to the caller's lock, which must outlive them. A data root that was not
// found becomes an empty AI store path, which `refile_key_fields` skips.
HistoryRoots history_roots(const fs::path& desktop_data_root, const Result<fs::path>& data_root,
                           ai::AiStoreLock& ai_store_lock) {
    return {.desktop_data_root = desktop_data_root,
            .ai_store = data_root ? ai::ai_assistant_store_dir(*data_root) : fs::path(),
            .ai_store_lock = &ai_store_lock};
}

Result<HistoryMove> begin_history_move(const HistoryRoots& roots, std::string_view from, const fs::path& to) {
    const fs::path& desktop_data_root = roots.desktop_data_root;
    HistoryMove move;
    move.id = uuid::to_simple_text(ZARN_TRY(uuid::random_uuid_v4()));
    move.from = std::string(from);
    move.to = to.string();
    if (const auto baseline = state_stores::compute_project_disk_baseline(from, std::nullopt)) {
        move.from_baseline = baseline->sha256;
    }
    for (const fs::path& folder : project_history_folders(desktop_data_root, from)) {
        move.from_folders.push_back(folder.string());
    }
    // An error here returns before `rename_with_history` renames anything, so the project does not
    // move without a written record.
    ZARN_TRY(write_move(desktop_data_root, move));
    return move;
}

// Step 0 checks the rename and clears the new path's history, steps 1 to `rows` take one folder
// each, the next refiles the chats and the one after removes the file. With six folders on each
// side, step 7 files the chats and step 8 answers false. After an error the saved step is
// unchanged, so the same step is taken again at the next start.
Result<bool> advance_history_move(const HistoryRoots& roots, HistoryMove& move) {
    const fs::path& desktop_data_root = roots.desktop_data_root;
    const std::size_t rows = std::min(move.from_folders.size(), move.to_folders.size());
    if (move.step == 0) {
        if (!disk::exists(move.to, disk::Links::own) || disk::exists(move.from, disk::Links::own)) {
            // The project did not move: its history stays where it is.
            ZARN_TRY(remove_move(desktop_data_root, move));
            return false;
        }
        for (const fs::path& folder : project_history_folders(desktop_data_root, move.to)) {
            move.to_folders.push_back(folder.string());
        }
        if (const auto baseline = state_stores::compute_project_disk_baseline(move.to, std::nullopt)) {
            move.to_baseline = *baseline;
        }
        // This clearing must come before any folder moves, or it would delete the moved history. A
        // folder in both lists holds the project's own history and is left alone.
        std::vector<fs::path> left;
        for (const std::string& folder : move.to_folders) {
            if (std::ranges::find(move.from_folders, folder) == move.from_folders.end()) {
                left.emplace_back(folder);
            }
        }
        if (const std::vector<std::string> kept = remove_folders(std::move(left)); !kept.empty()) {
            return fail("The history kept for the project's new name could not be removed: {}", fmt::join(kept, "; "));
        }
        ZARN_TRY(refile_key_fields(roots, ai::project_chat_key(move.to), ""));
    } else if (const std::size_t row = move.step - 1; row < rows) {
        const fs::path from = move.from_folders[row];
        const fs::path to = move.to_folders[row];
        // After a kill between this rename and the write of the step, `from` is gone and `to` is
        // present: the rename is skipped and the refile below runs again. Equal names need no
        // rename but are still refiled.
        if (from != to && disk::exists(from, disk::Links::own)) {
            if (auto moved = platform::fs::rename_no_replace(from, to); !moved) {
                return fail("{}: {}", from.string(), moved.error().text());
            }
        }
        if (disk::exists(to, disk::Links::own)) {
            const std::vector<const KeptStore*> stores = folder_stores();
            // The store follows from the row: with three stores, row 4 is the second key's folder
            // in the second store, as 4 % 3 is 1. Changing the number or order of the folder
            // stores would mispair moves already written down.
            ZARN_TRY(refile_folder(*stores[row % stores.size()], to, move));
        }
    } else if (move.step == rows + 1) {
        ZARN_TRY(refile_key_fields(roots, ai::project_chat_key(move.from), ai::project_chat_key(move.to)));
    } else {
        ZARN_TRY(remove_move(desktop_data_root, move));
        return false;
    }
    // Raised only after the work is done: a kill before the write repeats the step, whereas
    // raising it first could skip one.
    ++move.step;
    ZARN_TRY(write_move(desktop_data_root, move));
    return true;
}

Result<fs::path> rename_with_history(const HistoryRoots& roots, std::string_view from, const fs::path& to,
                                     const std::function<Result<fs::path>()>& rename) {
    HistoryMove move = ZARN_TRY(begin_history_move(roots, from, to));
    // The result is held back until the history is settled. If a step fails, that error is
    // answered instead, even though the project may already have its new name. Step 0 looks for
    // the project at `to`, so `rename` has to put it there for the history to follow.
    const Result<fs::path> renamed = rename();
    // A rename that failed after moving the project (a folder left with two documents) still moves its
    // history; one that failed before drops the move at its first step.
    while (ZARN_TRY(advance_history_move(roots, move))) {
    }
    return renamed;
}

std::vector<std::string> finish_history_moves(const HistoryRoots& roots) {
    std::vector<std::string> unfinished;
    const fs::path folder = roots.desktop_data_root / k_history_moves_folder;
    for (const platform::fs::FolderEntry& entry :
         platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        const fs::path& file = entry.path;
        if (file.extension() != k_move_suffix) {
            continue;
        }
        auto text = platform::fs::read_regular_file_bounded(file, k_move_limit_bytes);
        // A failed read or parse becomes an error in `more`, so the loop is skipped and the file
        // is reported like one whose step failed. It stays on disk, and the remaining files are
        // still tried.
        auto move = text ? json::read_document<HistoryMove>(*text) : std::unexpected(text.error());
        Result<bool> more = move ? Result<bool>(true) : std::unexpected(move.error());
        while (more && *more) {
            more = advance_history_move(roots, *move);
        }
        if (!more) {
            unfinished.push_back(fmt::format("{}: {}", file.string(), more.error().message));
        }
    }
    return unfinished;
}

bool keeps_project_history(const fs::path& desktop_data_root, const fs::path& document) {
    std::error_code error;
    // `weakly_canonical` accepts a path whose last parts do not exist yet. Folders are looked up
    // under both the given and the resolved spelling; if resolving fails, the given one alone
    // decides.
    const fs::path resolved = fs::weakly_canonical(document, error);
    std::vector<fs::path> folders = project_history_folders(desktop_data_root, document.string());
    if (!error) {
        std::ranges::move(project_history_folders(desktop_data_root, resolved.string()), std::back_inserter(folders));
    }
    return std::ranges::any_of(folders, [](const fs::path& path) { return disk::exists(path); });
}

// The folders are all tried before an error is answered, so one that cannot go does not hold back
// the rest. The message says the project is deleted, so call this after the deletion.
Result<void> remove_project_history(std::vector<fs::path> folders) {
    if (const std::vector<std::string> left = remove_folders(std::move(folders)); !left.empty()) {
        return fail("Project deleted, but its drafts, checkpoints or last working versions could not be removed: {}", fmt::join(left, "; "));
    }
    return {};
}

}  // namespace zarn::app::projects::history
