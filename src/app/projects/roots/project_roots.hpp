#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects {

// The application configuration file "config.json" in the desktop data root.
struct AppConfig {
    std::vector<std::string> project_roots;
    std::optional<std::string> project_root;  // a single root of an earlier layout

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

const json::Record<AppConfig>& json_record(json::Tag<AppConfig>);

Result<AppConfig> deserialize_app_config(std::string_view text);
// Pretty-printed, `project_roots` then `project_root`.
std::string serialize_app_config(const AppConfig& config);

// The path of "config.json" in `desktop_data_root` (the data root's resolution, passed through when it
// failed). Creates the data root when it is missing; reads nothing.
Result<std::filesystem::path> load_project_config(const Result<std::filesystem::path>& desktop_data_root);

// ZARN_V91_PROJECTS_ROOT, else Documents/Ostrel/Projects. Creates nothing.
std::filesystem::path default_projects_root();
// ZARN_V91_EXAMPLES_ROOT, else "Examples" beside the default projects root; created when missing.
std::filesystem::path examples_root();

// The text only compared to tell two roots apart: canonical where the folder exists, forward
// slashes, no trailing slash, ASCII letters lower-cased.
std::string normalize_root_path(const std::filesystem::path& path);

// The existing root folders of the configuration, without repeats and without any folder a root may
// not be (see `validate_project_roots`), falling back to the default projects root. Never fails;
// empty only when not even the default root is a usable folder.
std::vector<std::filesystem::path> resolve_project_roots(
    const Result<std::filesystem::path>& desktop_data_root);

// The list to store: trimmed, blank entries and repeats dropped, missing folders created. A root is a
// folder of the user's own: the file system root, the system's trees, the home or a folder holding it
// and another user's folder are refused, before anything is created.
Result<std::vector<std::string>> validate_project_roots(std::span<const std::string> paths);

// Checks and stores a new root list (`project_root` dropped).
Result<void> set_project_roots(const Result<std::filesystem::path>& desktop_data_root,
                               std::span<const std::string> paths);

}  // namespace zarn::app::projects
