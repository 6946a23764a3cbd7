#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/platform_config/recipe_values.hpp"

namespace zarn::engine::platform_config {

// The words of recipe text: split at blanks, where a word starting with a double or single quote runs to
// the word ending with the same quote and the quotes are dropped; then every marker of `values` is
// replaced inside its word. An unquoted word left empty is dropped. No shell is involved.
Result<std::vector<std::string>> recipe_words(std::string_view text, const RecipeValues& values);

// The argument vector of a recipe: the pattern of `key` with its placeholders expanded (names in
// `values` as their markers, then the properties' text, until nothing changes; unknown names stay
// verbatim, as the platform files expect), then split into words. A missing or empty pattern fails
// with the CLI's text.
Result<std::vector<std::string>> recipe_arguments(const PlatformPropertyMap& properties, std::string_view key,
                                                  const RecipeValues& values);

// The same in two steps, for many commands of one recipe: the expanded text depends only on the names
// of `values`, so one expansion serves every set of values with those names.
Result<std::string> expanded_recipe(const PlatformPropertyMap& properties, std::string_view key,
                                    const RecipeValues& values);
Result<std::vector<std::string>> expanded_recipe_arguments(std::string_view key, std::string_view expanded,
                                                           const RecipeValues& values);

// The command as the CLI prints it: words with blanks in double quotes.
std::string printable_command(const std::vector<std::string>& arguments);

// The include folders every build of the board searches first: the core's, then the variant's when the
// board names one.
std::vector<std::string> core_include_folders(const PlatformPropertyMap& properties);

// "-I<folder>" for each folder.
std::vector<std::string> include_flags(const std::vector<std::string>& folders);

// Keys "<prefix>...<suffix>" in run order (numbers compared by value: 2 before 10).
std::vector<std::string> recipe_keys(const PlatformPropertyMap& properties, std::string_view prefix,
                                     std::string_view suffix);

}  // namespace zarn::engine::platform_config
