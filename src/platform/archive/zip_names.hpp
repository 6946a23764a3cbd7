#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::platform::archive {

// One entry name as stored. `unix_type` holds the file-type bits (S_IFMT) of the Unix mode the
// central directory records, 0 when it records none and for the names of local headers.
struct StoredZipName {
    std::string name;
    std::uint32_t unix_type = 0;
};

// The entry names of a ZIP file exactly as stored, from its central directory and from every local
// header it points to (libarchive turns backslashes into slashes, ends names at a NUL and takes
// FIFOs for regular files, which hides hostile entries).
// None when the file is no ZIP file; an error when its directory is damaged or holds more than
// `max_entries` entries.
Result<std::optional<std::vector<StoredZipName>>> stored_zip_names(const fs::Fd& file,
                                                                   std::uint64_t max_entries);

}  // namespace zarn::platform::archive
