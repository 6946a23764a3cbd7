#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fd.hpp"

namespace zarn::cli::compile {

// SHA-256 of the rest of an open file, read in small blocks; with `copy`, every block is also written
// there. None when a read or write fails.
std::optional<std::string> stream_digest(const platform::fs::Fd& file,
                                         const platform::fs::Fd* copy = nullptr);

// SHA-256 of an ordinary file's content (links followed); none when it cannot be read.
std::optional<std::string> file_digest(const std::filesystem::path& file);

// Tells one version of a file from another without reading it: its size and modification time;
// "missing" when it cannot be examined.
std::string file_stamp(const std::filesystem::path& file);

// A file's content digest with the stamp it had when it was read.
struct FileVersion {
    std::string stamp;
    std::string digest;  // "missing" when the file cannot be read

    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The file's version. While its stamp is still the one of `known`, the known digest is taken without
// reading the file again.
FileVersion file_version(const std::filesystem::path& file, const FileVersion* known = nullptr);

// One SHA-256 of a list of texts, where the boundaries between them count.
std::string fields_digest(const std::vector<std::string>& fields);

}  // namespace zarn::cli::compile
