#pragma once

// What our arduino-cli's compile output tells of the libraries a build used.

#include <string>
#include <string_view>
#include <vector>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::libraries {

// The "Path" column of the "Used library" table, in its order.
inline std::vector<std::string> used_library_paths(const std::string& output) {
    std::vector<std::string> paths;
    bool in_table = false;
    for (const std::string_view line : text::split_lines(output)) {
        if (line.starts_with("Used library")) {
            in_table = true;
        } else if (in_table && text::trim_white_space(line).empty()) {
            break;
        } else if (in_table) {
            const std::string_view row = text::trim_white_space(line);
            paths.emplace_back(row.substr(row.rfind(' ') + 1));
        }
    }
    return paths;
}

}  // namespace zarn::engine::libraries
