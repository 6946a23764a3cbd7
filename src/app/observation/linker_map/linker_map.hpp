#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/documents/linker_map_summary.hpp"
#include "engine/fqbn/board_target.hpp"

// Which parts of an ESP32 or AVR build (sketch, core, each library) occupy flash and RAM, read from the
// GNU linker map the build leaves. The output totals follow the platform's Arduino size recipe exactly, so
// that the UI can compare them with the size report of the same build.
namespace zarn::app::observation {

using engine::documents::LinkerMapGroup;
using engine::documents::LinkerMapSummary;

struct SectionCounts {
    bool program = false;
    bool ram = false;
};

// Groups by id while a map is read.
using LinkerMapGroups = std::map<std::string, LinkerMapGroup, std::less<>>;

// Whether the build's board is one whose map is summarised: ESP32 and AVR boards.
bool has_linker_map_classifier(const engine::fqbn::BoardTarget& board);

// Finds the one map file within three levels of the trusted build folder, reads it and classifies it.
Result<LinkerMapSummary> summarize_linker_map(const std::filesystem::path& build_dir,
                                              const engine::fqbn::BoardTarget& board,
                                              std::string_view recorded_at);

Result<LinkerMapSummary> classify_linker_map(std::string_view map, const engine::fqbn::BoardTarget& board,
                                             std::string_view map_file_name, std::string_view map_sha256,
                                             std::uint64_t map_bytes, std::string_view recorded_at);

void classify_linker_map_object(LinkerMapGroups& groups, std::uint64_t size, std::string_view object,
                                SectionCounts counts);

// Whether a summary that failed is worth a warning in the log: always for an ESP32 board, whose size
// figures the map explains; for the others only when the build wrote a map at all (a core that writes
// none has nothing to attribute, and says so on every compile otherwise).
bool warns_without_linker_map(const std::filesystem::path& build_dir, const engine::fqbn::BoardTarget& board);

// The upload's build-log line for the build: the summary as compact JSON after
// "[ZARN_LINKER_MAP_SUMMARY] ", or the warning with the failure where it is worth one, else nothing.
// Ends with a line feed.
std::string linker_map_log_line(const std::filesystem::path& build_dir,
                                const engine::fqbn::BoardTarget& board, std::string_view recorded_at);

// "0x" prefixes removed, the rest as a 64-bit hexadecimal number.
std::optional<std::uint64_t> parse_map_hex_size(std::string_view text);

}  // namespace zarn::app::observation
