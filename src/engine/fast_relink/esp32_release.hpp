#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/native_relink/esp32/artifact_set.hpp"
#include "engine/platform_config/properties_file.hpp"

// The proof that an ESP32 board's Release properties describe exactly the current project and the
// standard esptool packaging, before the relink routes write upload artifacts themselves.
namespace zarn::engine::fast_relink {

// The recipe's value (its host variant preferred); refused when absent or still holding a brace.
Result<std::string> require_esp32_artifact_recipe(const platform_config::PlatformPropertyMap& properties,
                                                  std::string_view key);

// The project's root sketch file name when the properties name this project, build folder and sketch
// folder, the standard esptool upload tool without extra flags, the platform's own bootloader and
// partitions, and the four artifact recipes; otherwise why not.
Result<std::string> resolve_esp32_release_properties(const platform_config::PlatformPropertyMap& properties,
                                                     const std::filesystem::path& build_folder,
                                                     const std::filesystem::path& sketch_folder);

// After the relink wrote the upload artifacts: every image, the bootloader and partition images too, made
// from the current ELF, and flash_args naming exactly them.
Result<void> verify_esp32_upload_artifact_set(const native_relink::esp32::Esp32NativeArtifactSet& set);

}  // namespace zarn::engine::fast_relink
