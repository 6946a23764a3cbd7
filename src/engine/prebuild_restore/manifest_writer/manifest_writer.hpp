#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"

// The snapshot side of the prebuild restore guard: the response files a build's compile commands name
// inside its build folder, recorded with length, digest and write time in the restore manifest.
namespace zarn::engine::prebuild_restore {

// The arguments of a compile_commands.json `command` text: white space separates outside quotes, a
// quote character opens a quote that only the same character closes, quotes are dropped, nothing
// escapes. No arguments for a command over 256 KiB, one holding NUL, LF or CR, or an unclosed quote.
std::vector<std::string> split_ccdb_command(std::string_view command);

// Writes the manifest for the response files that `build_path`'s compile_commands.json names below the
// build folder (none without a database) and gives the number of entries. The manifest replaces an
// earlier one atomically; no temporary file is left behind.
Result<std::size_t> write_prebuild_restore_manifest(const std::filesystem::path& manifest_path,
                                                    const std::filesystem::path& build_path,
                                                    const fqbn::BoardTarget& board,
                                                    std::string_view build_signature);

}  // namespace zarn::engine::prebuild_restore
