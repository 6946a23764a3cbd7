#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/hash/sha256.hpp"
#include "platform/fs/content_stream.hpp"
#include "platform/fs/fd.hpp"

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

// A file below a root folder: its path, its "/" path relative to the root and its native one.
struct RootedFile {
    std::filesystem::path path;
    std::string text;
    std::string relative;
};

// `file` as a stamp below the open folder of `root` takes it.
RootedFile rooted_file(const std::filesystem::path& root, const std::filesystem::path& file);

// The same stamp for a file below the open root `folder`, its identity looked up relative to it.
void stamp_platform_configuration_file(platform::fs::ContentStream& stream, const platform::fs::Fd& folder,
                                       const RootedFile& file);

}  // namespace zarn::engine::platform_config
