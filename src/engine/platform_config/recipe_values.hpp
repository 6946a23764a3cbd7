#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarn::engine::platform_config {

// A value from outside the platform files (a path, a name, a port): whatever it holds, it stays inside
// the word the recipe puts it in. A list (include flags, object files) gives one word per item.
using RecipeValue = std::variant<std::string, std::vector<std::string>>;

// Values of one recipe run ("source_file", "object_file", "includes", "build.path", ...) by name.
using RecipeValues = std::map<std::string, RecipeValue, std::less<>>;

// Where the value `name` stands in recipe text until the text is split into words.
std::string value_marker(std::string_view name);

// The text with every "{name}" placeholder of `values` replaced by that value's marker.
std::string mark_placeholders(std::string text, const RecipeValues& values);

// The text with every marker of `values` replaced by its value (list items joined by blanks): for
// showing, never for splitting.
std::string replace_markers(std::string_view text, const RecipeValues& values);

// Appends the words that one word of split recipe text gives with the markers of `values` replaced in
// it: one word, or one per item of a list it holds (none for an empty list).
void append_value_words(std::string_view word, const RecipeValues& values, std::vector<std::string>& words);

}  // namespace zarn::engine::platform_config
