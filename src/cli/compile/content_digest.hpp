#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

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
// The same stamp from a version a look already took: of the file its final link leads to, if any.
std::string file_stamp(const platform::fs::FileVersion& version);

// A file's content digest with the file layer's version of the file it was read from: none where the
// file had not settled 2 s before the read began, moved while it was read or lies where change times
// prove nothing to a later process (FAT, exFAT), so that the next look reads it again.
struct KeptDigest {
    std::optional<platform::fs::FileVersion> version;
    std::string digest;  // "missing" when the file cannot be read

    friend bool operator==(const KeptDigest&, const KeptDigest&) = default;
};

// The digest of the file (links followed). While the file has the version `known` was kept with, the
// known digest is taken without reading the file again.
KeptDigest kept_digest(const std::filesystem::path& file, const KeptDigest* known = nullptr);

// The digest of the bytes this process wrote whole to the open `file` before it named it `path`: its
// version as named stands for them with no wait to settle, as for any output a reader made itself (no
// other writer had the file while it was written); none where change times prove nothing to a later
// process.
KeptDigest written_digest(const platform::fs::Fd& file, const std::filesystem::path& path,
                          std::string digest);

// A kept digest's version as the records write it ("" for none), and back; none for a damaged text.
std::string version_text(const std::optional<platform::fs::FileVersion>& version);
std::optional<std::optional<platform::fs::FileVersion>> parse_version_text(std::string_view text);

// One SHA-256 of a list of texts, where the boundaries between them count.
std::string fields_digest(const std::vector<std::string>& fields);

}  // namespace zarn::cli::compile
