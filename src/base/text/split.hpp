#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::text {

// The pieces between every separator; an empty text and an empty last piece count ("a," gives "a", "").
std::vector<std::string_view> split_all(std::string_view text, char separator);

// At most `limit` pieces (at least one); the last keeps the rest of the text, separators included.
std::vector<std::string_view> split_at_most(std::string_view text, char separator, std::size_t limit);

// The text with every occurrence of `from` replaced by `to`, scanning left to right past each
// replacement. An empty `from` occurs nowhere: the text comes back unchanged.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The lines of a text: the pieces between every "\n", without the empty piece after a final "\n" (so an
// empty text has no lines). A "\r" before a "\n" stays part of its line.
std::vector<std::string_view> split_lines(std::string_view text);

// As `split_lines`, with one "\r" at the end of each line removed: the lines of a tool's log.
std::vector<std::string_view> split_log_lines(std::string_view text);

}  // namespace zarn::text
