#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/sysroot/toolchain_root.hpp"

namespace zarn::engine::uploader {

// An avrdude command taken from the installed AVR core's upload recipe, checked to run the core's own
// avrdude on exactly this build's application HEX with the board's MCU, protocol, port and speed.
struct DirectAvrUpload {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::string board;  // "uno", "nano" or "mega"
    std::filesystem::path hex;
};

// The board id when the FQBN is arduino:avr:uno, nano or mega (options aside).
std::optional<std::string> direct_avr_board_id(const fqbn::BoardTarget& board);

// The one application HEX of a build folder (not a bootloader image).
Result<std::filesystem::path> find_avr_application_hex(const std::filesystem::path& build_folder);

// A regular file named "*.hex" (any case) but not "*.with_bootloader.hex" or "*.bootloader.hex".
bool is_plain_hex_file(const std::filesystem::path& path);

// Nothing when the direct path does not apply (another board, a core uploading with another tool); an
// error when the recipe is not safe to run directly.
Result<std::optional<DirectAvrUpload>> resolve_direct_avr_upload(const std::filesystem::path& build_folder,
                                                                 const fqbn::BoardTarget& board,
                                                                 std::string_view port,
                                                                 const sysroot::Sysroot& sysroot);

}  // namespace zarn::engine::uploader
