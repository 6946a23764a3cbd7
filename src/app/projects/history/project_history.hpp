#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_store.hpp"
#include "app/records/recovery_drafts.hpp"
#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects::history {

// The paths the stores may key one project by: the path given and, for a folder project, both its
// folder and its document (F and F/F.zarn), as the page opens either.
std::vector<std::string> project_keys(std::string_view project_path);

// The folders the recovery draft, checkpoint and last working version stores keep for each of the
// project's keys, present or not: for each key in turn, the three stores' folders in that order. The stores key a path by what it resolves to at the moment, so a
// caller about to delete a project asks while it still exists and again once it is gone.
std::vector<std::filesystem::path> project_history_folders(const std::filesystem::path& desktop_data_root,
                                                           std::string_view project_path);

// True when any store still keeps a folder for the would-be project document `document`, as it will
// resolve once created.
bool keeps_project_history(const std::filesystem::path& desktop_data_root, const std::filesystem::path& document);

// A rename's move of the project's history, written down before the project moves on disk and kept
// until every store has the history under the new path, one step at a time. A run killed on the way
// leaves it for the next start (`finish_history_moves`), so each store ends with the history under the
// old path's keys (the project never moved) or under the new path's, never some of each.
struct HistoryMove {
    std::string id;
    std::string from;  // the project's path before the rename, as the page names it
    std::string to;    // and after it
    // The project's disk baseline before the rename: drafts made against it stand on the renamed one.
    std::optional<std::string> from_baseline;
    std::vector<std::string> from_folders;  // `project_history_folders` of `from` while it existed
    std::vector<std::string> to_folders;    // and of `to` once it exists
    std::optional<records::ProjectRecoveryBaseline> to_baseline;
    std::uint32_t step = 0;
};
const json::Record<HistoryMove>& json_record(json::Tag<HistoryMove>);

// Where the stores that keep a project's history lie.
struct HistoryRoots {
    // The drafts, checkpoints and last working versions, and where the moves are written down.
    std::filesystem::path desktop_data_root;
    // The AI assistant's store, whose chats name their project; empty when there is none. Its chats
    // are refiled under the lock every store command holds.
    std::filesystem::path ai_store;
    ai::AiStoreLock* ai_store_lock = nullptr;
};

// The roots below the desktop data root and the data root (none when it cannot be found).
HistoryRoots history_roots(const std::filesystem::path& desktop_data_root,
                           const Result<std::filesystem::path>& data_root, ai::AiStoreLock& ai_store_lock);

// Where the moves are written down, below the desktop data root.
inline constexpr std::string_view k_history_moves_folder = "project-history-moves-v1";

// Writes down the move of `from`'s history to `to`, while `from` still exists and before it is renamed.
Result<HistoryMove> begin_history_move(const HistoryRoots& roots, std::string_view from,
                                       const std::filesystem::path& to);

// Takes the move's next step and answers whether one is left. The first finds whether the project was
// renamed: if not, the move is dropped; if so, what the stores keep for the new path, which belongs to
// no project (a deleted one's, say), goes. Each later step moves one store folder whole and makes its
// records name the new path, then one files the project's AI chats under it; the last removes the
// written move. Taking a step again after a kill is harmless.
Result<bool> advance_history_move(const HistoryRoots& roots, HistoryMove& move);

// Renames the project with `rename` and moves its history to the path it answers (planned as `to`).
Result<std::filesystem::path> rename_with_history(const HistoryRoots& roots, std::string_view from, const std::filesystem::path& to,
                                                  const std::function<Result<std::filesystem::path>()>& rename);

// At start: finishes every move a killed run left. Answers what could not be finished, and why.
std::vector<std::string> finish_history_moves(const HistoryRoots& roots);

// Takes each folder out of its store's reach in one rename (to a hidden name the stores never read)
// and then removes it, so no reader ever sees a half-removed history. Missing folders are skipped. A
// folder that cannot be moved or removed is named in the error, with the reason.
Result<void> remove_project_history(std::vector<std::filesystem::path> folders);

}  // namespace zarn::app::projects::history
