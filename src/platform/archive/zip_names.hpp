#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::platform::archive {

// The entry names of a ZIP file exactly as stored, from its central directory and from every local
// header it points to (libarchive turns backslashes into slashes, which hides hostile names).
// None when the file is no ZIP file; an error when its directory is damaged or holds more than
// `max_entries` entries.
Result<std::optional<std::vector<std::string>>> stored_zip_names(const fs::Fd& file,
                                                                 std::uint64_t max_entries);

}  // namespace zarn::platform::archive
