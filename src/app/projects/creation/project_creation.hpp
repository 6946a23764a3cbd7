#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/projects/roots/project_list.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects {

// The starting sketch of a template: "blink", "servo", else the empty sketch.
std::string_view template_sketch(const std::optional<std::string>& template_id);

// The file stem of a project name: every character but letters, numbers, "_" and "-" becomes "_".
std::string project_file_stem(std::string_view name);

// Whether drafts, checkpoints or versions are still kept for a would-be project document.
using KeptHistory = std::function<bool(const std::filesystem::path& document)>;

// Creates the folder project `root`/S/S.zarn for `name` (S its stem, numbered when taken) and answers
// its list entry. A stem whose document still has kept history counts as taken, so a new project
// never starts with another's history; an empty `kept_history` keeps none.
Result<ProjectListEntry> create_project_files(const std::filesystem::path& root, std::string_view name,
                                              std::string_view board,
                                              const std::optional<std::string>& board_package_id,
                                              const std::optional<std::string>& template_id,
                                              const KeptHistory& kept_history = {});

}  // namespace zarn::app::projects
