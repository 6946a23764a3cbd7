#pragma once

// Which lines of a text stayed, and where, after an edit.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace zarn::cli::sketch {

// For each line of `before`, the line of `after` it stayed, by the shortest line diff, or the one it
// most likely became (-1: removed); none when more than 256 lines were added or removed.
std::optional<std::vector<std::ptrdiff_t>> kept_lines(const std::vector<std::string_view>& before,
                                                      const std::vector<std::string_view>& after);

}  // namespace zarn::cli::sketch
