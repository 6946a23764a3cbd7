#pragma once

#include <filesystem>
#include <string>

#include "app/ai/library_candidates/candidate_registry.hpp"
#include "base/error/error.hpp"

// An installed candidate stays undoable while its `Pending` record exists: a rollback moves the
// installed library aside into the recovery folder, unless someone changed it since.
namespace zarn::app::ai::library_candidates {

inline constexpr std::string_view k_invalid_pending_record = "Invalid pending library record";
inline constexpr std::string_view k_installed_library_modified =
    "待回滚库已被外部修改，保留内容供恢复，未删除";

struct PendingRecord {
    std::string id;
    std::string scope;
    std::string content;
};

// The package's files as a ZIP at `archive` (deflate, mode 0644), the ".zarn-" files left out.
Result<void> write_candidate_package_zip(const std::filesystem::path& package,
                                         const std::filesystem::path& archive);

// Writes the record compact, in key order, so that a crash leaves the old file or the whole new one.
Result<void> write_pending_record(const std::filesystem::path& path, const PendingRecord& record);

// The record of a file holding one object of exactly three texts; anything after it is an error.
Result<PendingRecord> parse_pending_record(std::string_view text);

// Moves the record's installed library below <state folder>/recovery and deletes the record.
Result<void> rollback_ai_library_install(const std::filesystem::path& data_root,
                                         const std::filesystem::path& record_path);

// After a restart, when no token is valid any more: removes the earlier run's candidate folders and
// rolls back every install left unfinished. Every record is tried; the first failure is the error.
Result<void> recover_ai_library_state(const std::filesystem::path& data_root);

}  // namespace zarn::app::ai::library_candidates
