#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::platform::archive {

// Package archives hold one root folder whose name is not part of the installed layout.
enum class RootFolder { keep, strip };

struct ExtractLimits {
    std::uint64_t max_total_bytes = 0;
    std::uint64_t max_entries = 0;
    // Unpacked bytes per archive byte. Board and library packages unpack to well under 20 times
    // their size; a zip bomb to hundreds or thousands.
    std::uint64_t max_expansion = 50;
};

struct ExtractRequest {
    std::filesystem::path archive;      // a tar (plain, gzip, bzip2, xz) or ZIP file
    std::filesystem::path destination;  // must not exist yet
    RootFolder root = RootFolder::keep;
    ExtractLimits limits;
};

struct ExtractSummary {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Extracts into a staging folder beside `destination` and moves it into place only when every entry
// was written; on failure nothing is left behind. Refused: names with "..", absolute, drive or
// backslash names, names with a NUL, links, devices, FIFOs and other special entries, duplicates,
// encrypted entries, and archives beyond the limits (counted on the bytes really written; the
// expansion limit applies beyond the first MiB).
Result<ExtractSummary> extract_archive(const ExtractRequest& request);

// The same for the archive already open in `file` (an ordinary file, read from its start), for a caller
// that checked the bytes it holds: whatever `request.archive` names meanwhile, only in messages.
Result<ExtractSummary> extract_open_archive(const fs::Fd& file, const ExtractRequest& request);

// Removes the staging folders that extractions into `folder` left behind when they were killed; an
// extraction still running keeps its own. The sweep follows no link at `folder` (see `SweptFolder`).
void remove_abandoned_extractions(const fs::SweptFolder& folder);

// The path components of an entry name, "." steps dropped; an error names why it is refused.
Result<std::vector<std::string>> entry_components(std::string_view name);

}  // namespace zarn::platform::archive
