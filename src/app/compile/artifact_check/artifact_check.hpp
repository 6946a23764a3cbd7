#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

// Whether a build folder holds a complete, current firmware set for the selected board, so that no
// upload ever sends an incomplete or stale build. Every refusal begins with "Upload blocked: ".
namespace zarn::app::compile {

// An AVR board ("arduino:avr:", case-sensitive) needs a ".hex" file directly in the folder, other
// boards a ".hex", ".bin", ".uf2" or ".elf" file; an ESP32 board ("esp32:") needs the image set its
// "flash_args" names: one current bootloader, partition table, application and ELF named after the
// build folder, non-empty, the application not older than the ELF, and the flash size the FQBN asks
// for. Only reads.
Result<void> check_upload_artifacts(const std::filesystem::path& build_dir, std::string_view fqbn);

// Trimmed, ASCII upper case, "B" appended to a trailing "M": "4m" and "4MB" both give "4MB".
std::string normalize_flash_size(std::string_view value);

// The entry build_dir/name itself (a link is not followed) must be a non-empty regular file; its
// metadata. `label` names it in the refusal.
Result<struct stat> check_esp32_flash_artifact(const std::filesystem::path& build_dir, std::string_view name,
                                               std::string_view label);

}  // namespace zarn::app::compile
