#pragma once

#include <cstddef>
#include <filesystem>

#include "base/hash/sha256.hpp"
#include "platform/fs/content_stream.hpp"

namespace zarn::engine::platform_config {

// Files larger than this are stamped as unreadable rather than read whole into memory.
inline constexpr std::size_t k_stamped_file_limit = 64 * 1024 * 1024;

// Appends one file's stamp: "file" 0x00, its "/" path relative to `root` (the whole path when it lies
// elsewhere) 0x00, then "unreadable" 0x00 or "readable" 0x00 with the byte count (8 bytes little-endian)
// and the content, and a closing line feed.
void stamp_platform_configuration_file(hash::Sha256& digest, const std::filesystem::path& root,
                                       const std::filesystem::path& file);

// The same stamp into a stream whose digest is kept while the file is unchanged.
void stamp_platform_configuration_file(platform::fs::ContentStream& stream, const std::filesystem::path& root,
                                       const std::filesystem::path& file);

}  // namespace zarn::engine::platform_config
