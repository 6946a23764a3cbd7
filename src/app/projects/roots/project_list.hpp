#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/json/codec.hpp"

namespace zarn::app::projects {

// One project of the home screen's list.
struct ProjectListEntry {
    std::string name;
    std::string path;
    std::string board;
    std::string board_package_id;
    std::string last_modified;  // local "%Y-%m-%d %H:%M", or "Unknown"
    std::optional<std::uint64_t> block_count;
    std::string options = "{}";

    friend bool operator==(const ProjectListEntry&, const ProjectListEntry&) = default;
};

// Written in member order; `block_count` is left out when unknown.
const json::Record<ProjectListEntry>& json_record(json::Tag<ProjectListEntry>);

json::Value serialize_project_list_entry(const ProjectListEntry& entry);

// The ".zarn"/".dovrel" files directly in the roots and the same-named ".zarn" document of each project
// folder, newest first with undated entries ahead. Never fails: unreadable entries are skipped, and
// unreadable documents are listed with defaults.
std::vector<ProjectListEntry> list_projects_in_roots(std::span<const std::filesystem::path> roots);

// The ".zarn"/".dovrel" files directly in the examples folder (folders are not entered), newest first.
std::vector<ProjectListEntry> list_community_examples(const std::filesystem::path& folder);

}  // namespace zarn::app::projects
