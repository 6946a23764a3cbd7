#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "platform/archive/zip_memory.hpp"
#include "platform/archive/zip_names.hpp"

namespace zarn::app::exports {

// An export's archive opened for inspection: its central directory and the bytes behind it.
struct OpenedExport {
    platform::archive::ZipDirectory directory;
    platform::archive::ZipMemoryReader reader;
};

// The messages an opening uses; each format takes the one placeholder its step names.
struct OpenTexts {
    std::string_view check;      // path, system error
    std::string_view not_file;   // none
    std::string_view bad_size;   // none
    std::string_view open;       // system error
    std::string_view structure;  // ZIP error
    std::string_view too_many;   // none
};

// Opens an ordinary file (never a link) of 1 to `max_bytes` bytes, reads its central directory and
// keeps its bytes in memory; nothing is extracted.
Result<OpenedExport> open_export_archive(std::string_view path, std::uint64_t max_bytes,
                                         std::uint64_t max_entries, const OpenTexts& texts);

}  // namespace zarn::app::exports
