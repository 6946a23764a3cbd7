#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"

// Whether a build folder holds a complete, current firmware set for the selected board, so that no
// upload ever sends an incomplete or stale build. Every refusal begins with "Upload blocked: ".
namespace zarn::app::compile {

// An AVR board ("arduino:avr:", case-sensitive) needs a ".hex" file directly in the folder, other
// boards a ".hex", ".bin", ".uf2" or ".elf" file; an ESP32 board ("esp32:") needs the image set its
// "flash_args" names: one current bootloader, partition table, application and ELF named after the
// build folder, non-empty, the application not older than the ELF, and the flash size the FQBN asks
// for. Only reads.
Result<void> check_upload_artifacts(const std::filesystem::path& build_dir,
                                    const engine::fqbn::BoardTarget& board);

// Trimmed, ASCII upper case, "B" appended to a trailing "M": "4m" and "4MB" both give "4MB".
std::string normalize_flash_size(std::string_view value);

// The entry build_dir/name itself (a link is not followed) must be a non-empty regular file; its
// metadata. `label` names it in the refusal.
Result<struct stat> check_esp32_flash_artifact(const std::filesystem::path& build_dir, std::string_view name,
                                               std::string_view label);

// Whether a compile log says the build reused an earlier one unchanged.
bool reused_exact_match_build(std::string_view compile_log);

// Right after a successful compile, for boards whose uploads carry a sealed manifest (AVR, ESP32): an
// exact-match reuse must still match its manifest; a fresh build that passes the check gets a new one,
// and one that fails loses any stale manifest ("build is not upload-ready: ..."). The note says which;
// nothing for other boards.
Result<std::optional<std::string>> record_upload_artifact_manifest(const std::filesystem::path& build_dir,
                                                                   const engine::fqbn::BoardTarget& board,
                                                                   std::string_view build_signature,
                                                                   std::string_view compile_log);

}  // namespace zarn::app::compile
