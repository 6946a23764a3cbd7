#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/projects/command_records/command_records.hpp"

namespace zarn::app::projects {

json::Value serialize_project_list_entry(const ProjectListEntry& entry);

// The ".zarn"/".dovrel" files directly in the roots and the same-named ".zarn" document of each project
// folder, newest first with undated entries ahead. Never fails: unreadable entries are skipped, and
// unreadable documents are listed with defaults.
std::vector<ProjectListEntry> list_projects_in_roots(std::span<const std::filesystem::path> roots);

// The ".zarn"/".dovrel" files directly in the examples folder (folders are not entered), newest first.
std::vector<ProjectListEntry> list_community_examples(const std::filesystem::path& folder);

}  // namespace zarn::app::projects
