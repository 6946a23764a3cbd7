#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

// The upload images an ESP32 build leaves beside its ELF: which files they are, the removal of the ones
// the recipes write again, and the proof that each was made from the current ELF.
namespace zarn::engine::native_relink::esp32 {

struct Esp32NativeArtifactSet {
    std::string project_name;
    std::filesystem::path bootloader_image;   // <project>.bootloader.bin
    std::filesystem::path partition_image;    // <project>.partitions.bin
    std::filesystem::path application_image;  // <project>.bin
    std::filesystem::path flash_args_path;    // flash_args
    std::timespec elf_modified{};

    friend bool operator==(const Esp32NativeArtifactSet&, const Esp32NativeArtifactSet&) = default;
};

// Whether the old images keep standing: the bootloader and partition images are then neither removed nor
// required to be newer than the ELF.
enum class PartitionImages { regenerate, keep };

// The set of the build's ELF "<project>.elf" (an ordinary, non-empty file) after removing the images the
// recipes write again (a missing one is fine).
Result<Esp32NativeArtifactSet> esp32_source_elf_artifacts(const std::filesystem::path& build_dir,
                                                          std::string_view project_name,
                                                          PartitionImages partition_images);

// A non-empty ordinary file, itself no link, not older than `not_older_than` when given.
Result<void> check_esp32_artifact_file(const std::filesystem::path& path, std::string_view label,
                                       std::optional<std::timespec> not_older_than);

// After the artifact recipes: every image and flash_args checked, and flash_args naming the three images
// of the project and "boot_app0.bin" exactly once each and no other image.
Result<void> esp32_flash_args_artifacts(const Esp32NativeArtifactSet& set, PartitionImages partition_images);

}  // namespace zarn::engine::native_relink::esp32
