#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/platform_config/properties_file.hpp"

namespace zarn::cli::compile {

using engine::platform_config::PlatformPropertyMap;

// Values of one recipe run ("source_file", "object_file", "includes", ...); they win over the board's.
using RecipeValues = std::map<std::string, std::string, std::less<>>;

// Replaces "{name}" placeholders from `values`, then from `properties`, until nothing changes; unknown
// names stay verbatim, as the platform files expect.
std::string expand_recipe_text(std::string_view text, const PlatformPropertyMap& properties,
                               const RecipeValues& values);

// Splits a command at blanks; a word starting with a double or single quote runs to the word ending
// with the same quote, and the quotes are dropped. No shell is involved.
Result<std::vector<std::string>> split_quoted_command(std::string_view command);

// The argument vector of a recipe: the expanded pattern of `key`, split into words.
// A missing or empty pattern fails with the CLI's text.
Result<std::vector<std::string>> recipe_arguments(const PlatformPropertyMap& properties, std::string_view key,
                                                  const RecipeValues& values);

// The command as the CLI prints it: words with blanks in double quotes.
std::string printable_command(const std::vector<std::string>& arguments);

// `"-I<folder>"` for each folder, separated by blanks.
std::string include_flags(const std::vector<std::string>& folders);

// Keys "<prefix>...<suffix>" in run order (numbers compared by value: 2 before 10).
std::vector<std::string> recipe_keys(const PlatformPropertyMap& properties, std::string_view prefix,
                                     std::string_view suffix);

}  // namespace zarn::cli::compile
