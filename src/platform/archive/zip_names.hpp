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

// One entry of a ZIP file's central directory.
struct ZipDirectoryEntry {
    std::string name;  // as stored: bytes, not checked for UTF-8
    std::uint32_t unix_type = 0;
    std::uint64_t declared_size = 0;  // the uncompressed size it declares
    bool encrypted = false;
    std::uint64_t local_header_offset = 0;
};

struct ZipDirectory {
    std::uint64_t entry_count = 0;           // as the end record declares it
    std::vector<ZipDirectoryEntry> entries;  // not read when `entry_count` exceeds the caller's limit
};

// The central directory of a ZIP file, read from its headers only. None when the file is no ZIP
// file; an error when its directory is damaged.
Result<std::optional<ZipDirectory>> read_zip_directory(const fs::Fd& file, std::uint64_t max_entries);

// The entry names of a ZIP file exactly as stored, from its central directory and from every local
// header it points to (libarchive turns backslashes into slashes, ends names at a NUL and takes
// FIFOs for regular files, which hides hostile entries).
// None when the file is no ZIP file; an error when its directory is damaged or holds more than
// `max_entries` entries.
Result<std::optional<std::vector<StoredZipName>>> stored_zip_names(const fs::Fd& file,
                                                                   std::uint64_t max_entries);

}  // namespace zarn::platform::archive
