#pragma once

#include <sys/stat.h>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/dispatch/ipc_records.hpp"
#include "app/projects/command_records/command_records.hpp"
#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::app::projects {

// The extra C/C++ sources of a folder project by name ("a.cpp", "src/x/y.hpp"), in byte order.
using ProjectSourceSet = std::map<std::string, std::string>;

inline constexpr std::size_t k_max_source_files = 256;
inline constexpr std::size_t k_max_source_file_bytes = 1u << 20;
inline constexpr std::size_t k_max_source_set_bytes = 4u << 20;

// Serialises every walk of a project's sources with every change to them. Once a holder ends by an
// exception the lock stays broken and every operation refuses.
using ProjectSourceLock = runtime::PoisonMutex<std::monostate>;

// The folder of a folder project (the document F/F.zarn alone in F); none for any other document.
Result<std::optional<std::filesystem::path>> resolve_folder_project(const std::filesystem::path& document);

bool has_project_source_extension(std::string_view name);
Result<void> validate_source_file_name(std::string_view name);

// The full path of source `name` of the folder project of `document`; no part of it that exists may
// be a link.
Result<std::filesystem::path> resolve_project_source_path(const std::filesystem::path& document,
                                                          std::string_view name);

// The entry's own metadata (links not followed); a link is refused.
Result<struct stat> check_path_metadata(const std::filesystem::path& path);

// The bytes of an ordinary file of at most 1 MiB.
Result<std::string> read_regular_file_limited(const std::filesystem::path& path);

// The sources of the folder project `project_folder`: its top-level files and the tree of `src`.
Result<ProjectSourceSet> scan_project_sources(const std::filesystem::path& project_folder);

// The source set of `document`; none without a document or for no folder project.
Result<std::optional<ProjectSourceSet>> read_project_sources_unlocked(
    const std::optional<std::filesystem::path>& document);
Result<std::optional<ProjectSourceSet>> read_project_sources_gated(
    ProjectSourceLock& lock, const std::optional<std::filesystem::path>& document);

// SHA-256 over each entry's name and content, each behind its u64 big-endian length.
std::string hash_project_sources(const std::optional<ProjectSourceSet>& set);

// The system's text for an input-output error.
std::string io_error_into_string(const platform::fs::SystemError& error);

// The editor's operations on one source file and on a batch of new ones.
Result<ProjectSourceContent> read_project_source(const std::filesystem::path& document,
                                                 std::string_view name);
Result<std::string> write_project_source(ProjectSourceLock& lock, const std::filesystem::path& document,
                                         std::string_view name, std::string_view code,
                                         const std::optional<std::string>& revision);
Result<void> change_project_source(ProjectSourceLock& lock, const std::filesystem::path& document,
                                   std::string_view name, std::string_view revision,
                                   const std::optional<std::string>& new_name);
Result<void> create_ai_project_sources(ProjectSourceLock& lock, const std::filesystem::path& document,
                                       std::span<const dispatch::NewSource> files);

}  // namespace zarn::app::projects
