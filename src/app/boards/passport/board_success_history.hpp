#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/records/board_passport.hpp"
#include "base/error/error.hpp"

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

// The stored records, oldest first; empty for a missing, oversized or invalid file. Records that are
// not valid are left out.
std::vector<records::Success> load_board_success_history(const std::filesystem::path& desktop_data_root);

// Merges the record into the history (one record per board, FQBN, core version and operation, the
// newest 256 kept) and replaces the file in one step.
Result<void> save_board_success_history(const std::filesystem::path& desktop_data_root,
                                        const records::Success& success);

}  // namespace zarn::app::boards::passport
