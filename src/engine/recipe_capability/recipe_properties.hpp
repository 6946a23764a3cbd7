#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform_config/properties_file.hpp"

// Questions asked of a board's expanded recipes: their kind, the run-time placeholders they still
// hold, the files they name and the files they write.
namespace zarn::engine::recipe_capability {

using platform_config::PlatformPropertyMap;
using Names = std::vector<std::string_view>;

inline const Names k_core_archive_placeholders{"archive_file", "archive_file_path", "object_file"};
inline const Names k_link_placeholders{"object_files", "archive_file", "archive_file_path"};
inline const Names k_upload_placeholders{"serial.port", "serial.port.file", "upload.verbose",
                                         "upload.verify"};

bool is_archive_recipe_key(std::string_view key);
bool is_combine_recipe_key(std::string_view key);
bool is_post_link_recipe_key(std::string_view key);
bool is_upload_recipe_key(std::string_view key);

bool recipe_uses_only_placeholders(const PlatformPropertyMap& properties, std::string_view key,
                                   const Names& allowed);
bool recipe_names_path(const PlatformPropertyMap& properties, std::string_view key, std::string_view path);
bool recipe_claims_artifact(const PlatformPropertyMap& properties, std::string_view key,
                            const std::optional<std::string>& artifact, bool has_producer);
// Ascending by bytes.
std::vector<std::string> collect_recipe_consumers(const PlatformPropertyMap& properties,
                                                  const std::function<bool(std::string_view)>& is_kind,
                                                  const Names& allowed, std::string_view path);
// Each prebuild hook once, its ".windows" variant preferred when it has a value.
std::vector<std::string> list_prebuild_hook_recipes(const PlatformPropertyMap& properties);

}  // namespace zarn::engine::recipe_capability
