#pragma once

// The recipes our CLI runs, read as the app reads them.

#include "engine/platform_config/recipe_arguments.hpp"

namespace zarn::cli::compile {

using engine::platform_config::core_include_folders;
using engine::platform_config::include_flags;
using engine::platform_config::PlatformPropertyMap;
using engine::platform_config::printable_command;
using engine::platform_config::recipe_arguments;
using engine::platform_config::recipe_keys;
using engine::platform_config::recipe_words;
using engine::platform_config::RecipeValues;
using engine::platform_config::replace_markers;
using engine::platform_config::value_marker;

}  // namespace zarn::cli::compile
