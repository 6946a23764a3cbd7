#pragma once

#include <filesystem>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::engine::fast_relink {

// Replaces a build-folder file through a temporary file and a rename, so that a reader never sees half a
// file and a link at the path is replaced rather than followed. Not flushed to disk: the build folder
// holds intermediates the next build can always make again, and a flush per file would cost more than
// the work it stands for.
Result<void> replace_build_file(const std::filesystem::path& path, std::string_view bytes);

// The same for a file that only the build writing it reads, such as its sketch unit: the old file goes
// before the new one takes its name. A rename over an existing file makes ext4 start writing the new
// one out first, which under disk load holds the rename for as long as the queue takes; meanwhile the
// name stands for no file at all, never for half of one.
Result<void> rewrite_own_build_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zarn::engine::fast_relink
