#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/compile/build_log/build_log.hpp"
#include "engine/libraries/resolution_pipeline.hpp"

// The texts a finished compile reports: which library folders it used, its firmware files, and the
// foreground build's closing summary for the build log.
namespace zarn::app::compile {

// The run's kept log followed, when anything was noted, by one line per noted fact under
// "[ZARN STRUCTURED COMPILE EVIDENCE]", so the facts survive a log cut in the middle.
std::string summarize_compile_route(const BuildLogObservation& observation);

// The installed Arduino library folders the sketch's headers resolved to, forward-slash, sorted, once.
std::vector<std::string> arduino_library_texts(const engine::libraries::LibraryResolution& libraries);

// The library set's folders that are not installed Arduino libraries, in library set order.
std::vector<std::string> custom_library_texts(const engine::libraries::LibraryResolution& libraries,
                                              const std::vector<std::string>& arduino_libraries);

// The .hex, .bin, .uf2 and .elf files (any letter case) anywhere below the build folder, sorted; links
// are not followed and unreadable folders are skipped.
std::vector<std::filesystem::path> list_firmware_artifacts(const std::filesystem::path& build_dir);

struct ForegroundReport {
    const std::filesystem::path& build_dir;
    const std::vector<std::string>& cli_usage_lines;
    const engine::libraries::LibraryResolution& libraries;
    const std::vector<std::string>& custom_libraries;
    const std::vector<std::string>& arduino_libraries;
    const std::vector<std::filesystem::path>& artifacts;
};

// The closing summary of a foreground build, one line per fact, each ending with "\n".
std::string foreground_report_text(const ForegroundReport& report);

}  // namespace zarn::app::compile
