#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::platform::archive {

// Writes a GNU tar archive of regular files only, with fixed metadata (mode 0644, time and owners
// zero), so the same files always give the same bytes. Names longer than the header's field go into
// a GNU long-name record before their header.
class TarWriter {
public:
    // Creates the archive file, replacing an existing one.
    static Result<TarWriter> create(const std::filesystem::path& path);

    Result<void> append_file(std::string_view name, std::string_view bytes);
    // Writes the two zero blocks that end the archive.
    Result<void> finish();

private:
    TarWriter(fs::Fd file, std::filesystem::path path);
    Result<void> write(std::string_view bytes);
    Result<void> write_entry(std::string_view name, char type, std::string_view content);

    fs::Fd m_file;
    std::filesystem::path m_path;
};

}  // namespace zarn::platform::archive
