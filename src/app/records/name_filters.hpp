#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarn::app::records {

// Small rules by which application features pick entries of a listing by name. None fails: an
// input that does not fit gives the negative result.

// Whether a build folder entry is the application image: its name, with ASCII letters lowered,
// ends with ".hex" but not with ".with_bootloader.hex" or ".bootloader.hex". Only the name counts.
bool is_application_hex_name(const std::filesystem::path& path);

// The path of a snapshot folder entry that is a folder (a link to one counts); none for a file, a
// broken link, an unreadable type or a name that begins with ".tmp-" (a capture in progress).
std::optional<std::filesystem::path> list_snapshot_folder_entry(
    const std::filesystem::directory_entry& entry);

// The variable as (name, value) when it is set to valid UTF-8, the value exactly as stored (an
// empty value counts as set); none otherwise.
std::optional<std::pair<std::string, std::string>> read_host_environment_variable(std::string_view name);

// False only for the "__MACOSX" folder that macOS archivers add (exact bytes); every other entry of
// an extracted library archive is inspected.
bool skip_macos_metadata_entry(const std::filesystem::directory_entry& entry);

}  // namespace zarn::app::records
