#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/error/error.hpp"

namespace zarn::platform::fs {

// A folder whose entries (files, or folders of their own) can each be made again, bounded by least
// recent use: a use renews an entry's time (`mark_used`). The names that begin with "." are no entries.
struct KeptFolder {
    std::filesystem::path folder;
    std::uint64_t budget = 0;
    // How a folder entry goes; a file entry is removed.
    std::function<void(const std::filesystem::path&)> discard_folder;
};

// The file beside the folder that keeps its byte count: ".<name>.bytes".
std::filesystem::path kept_bytes_file(const std::filesystem::path& folder);

// The bytes of a file, or of the files below a folder (walked with `walk_tree`, links not followed); 0
// for what is not there. What cannot be looked at or listed below it is an error, never 0 bytes.
Result<std::uint64_t> kept_entry_bytes(const std::filesystem::path& entry);

// Counts `added` bytes that `entry`, an entry of the folder, has just gained (an error: bytes that could
// not be counted, so the folder is counted afresh next time). Past the budget the temporary files of
// atomic writes whose writer died go, then the least recently used entries but `entry` until a quarter
// of the budget is free again, and the count is taken afresh. An entry that cannot be counted goes first:
// it can be made again, and a count without it would hold less than the folder does. Only a count past
// the budget, or a folder not counted yet, lists the folder.
void count_kept(const KeptFolder& kept, const std::filesystem::path& entry, const Result<std::uint64_t>& added);

}  // namespace zarn::platform::fs
