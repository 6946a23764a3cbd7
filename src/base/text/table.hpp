#pragma once

#include <string>
#include <vector>

namespace zarn::text {

// Rows as the CLI's tables print them: columns padded to their widest cell (counted in characters),
// one blank between them, trailing blanks removed, each row ending in a line feed.
std::string render_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace zarn::text
