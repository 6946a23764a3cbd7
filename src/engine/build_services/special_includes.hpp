#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::engine::build_services {

// Refuses a source whose #include (also #include_next, #import) names a device or other special file:
// a path below /dev, /proc or /sys, or one that resolves (beside `file`, following links) to anything
// but a regular file or folder. A compiler reading /dev/zero or a FIFO would never end. The error
// names the file, the line and the include as written.
Result<void> refuse_special_file_includes(const std::filesystem::path& file, std::string_view source);

// The same for each file, read from disk, and refuses a file that is itself special; files that cannot
// be read are left to the compiler.
Result<void> refuse_special_file_includes(const std::vector<std::filesystem::path>& files);

}  // namespace zarn::engine::build_services
