#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "app/records/board_passport.hpp"
#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::app::boards::passport {

// The history's file in the desktop data root.
inline constexpr std::string_view k_board_success_history_file = "board-success-history.v1.json";
// Its writes go through "<prefix><uuid><suffix>" beside it.
inline constexpr std::string_view k_board_success_history_temp_prefix = "board-success-history.";
inline constexpr std::string_view k_board_success_history_temp_suffix = ".tmp";

// A success record stamped now, with the FQBN's options sorted; none when the board package id, the
// FQBN (vendor:architecture:board with unique "key=value" options) or the core version is unusable.
std::optional<records::Success> new_board_success(const std::optional<std::string_view>& board_package_id,
                                                  std::string_view fqbn,
                                                  const std::optional<std::string_view>& core_version,
                                                  records::BoardSuccessOperation operation);
// The same record of a decoded board, as the record of the text it was decoded from.
std::optional<records::Success> new_board_success(const std::optional<std::string_view>& board_package_id,
                                                  const engine::fqbn::BoardTarget& board,
                                                  const std::optional<std::string_view>& core_version,
                                                  records::BoardSuccessOperation operation);

// The stored records, oldest first; empty for a missing, oversized or invalid file. Records that are
// not valid are left out.
std::vector<records::Success> load_board_success_history(const std::filesystem::path& desktop_data_root);

// The history of one desktop data root as its file holds it: immutable once made.
struct PublishedHistory {
    std::filesystem::path root;
    std::vector<records::Success> records;
};

// The application's board success history. A save writes the file first and publishes the history it
// wrote after, so a reader never sees a record that is not kept; a reader takes the published history
// and so never waits on a save's file write. Saves take turns.
class BoardSuccessHistory {
public:
    // The records of the root, oldest first: the published history, or the file before any save.
    std::vector<records::Success> records(const std::filesystem::path& desktop_data_root) const;

    // Merges the record into the history (one record per board, FQBN, core version and operation, the
    // newest 256 kept), replaces the file in one step and then publishes it. A failed write publishes
    // nothing: readers keep the history as it was kept.
    Result<void> save(const std::filesystem::path& desktop_data_root, const records::Success& success);

private:
    std::atomic<std::shared_ptr<const PublishedHistory>> m_published;
    std::mutex m_saving;
};

}  // namespace zarn::app::boards::passport
