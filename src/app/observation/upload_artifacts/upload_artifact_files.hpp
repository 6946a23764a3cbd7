#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/upload_artifacts.hpp"
#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::app::observation {

// The shared operations of the upload artifact manifest: the FQBN and target forms, the identity of a
// build folder and the checks, paths, digests and order of its artifact records. Every error text
// begins "Upload blocked: ".

using records::PartitionDefinitionRecord;
using records::UploadArtifactManifest;
using records::UploadArtifactRecord;

inline constexpr std::string_view k_blocked = "Upload blocked: ";

enum class UploadTargetClass { esp32, avr, unsupported };

// What a build folder holds for an upload: the partition table source (ESP32) and the sorted artifacts.
struct CollectedUploadArtifacts {
    std::optional<PartitionDefinitionRecord> partition_definition;
    std::vector<UploadArtifactRecord> artifacts;
};

// "package:architecture:board" with the options sorted by key (a repeated key keeps its last value):
// "esp32:esp32:esp32s3:PSRAM=opi,CDCOnBoot=cdc" gives "esp32:esp32:esp32s3:CDCOnBoot=cdc,PSRAM=opi".
// Letter case is kept; an empty option, one without "=" or with an empty key or value is refused.
Result<std::string> canonical_upload_fqbn(const engine::fqbn::BoardTarget& board);

// esp32 for package and architecture "esp32", avr for architecture "avr" (ASCII case ignored).
UploadTargetClass classify_upload_target(const engine::fqbn::BoardTarget& board);

// The sketch name the images are named after: the folder's name plus ".ino", or its parent's name for a
// folder named "build".
Result<std::string> build_directory_identity(const std::filesystem::path& build_folder);

// The canonical path of a non-empty regular file (no final link); `label` names it in messages.
Result<std::filesystem::path> check_required_build_file(const std::filesystem::path& path,
                                                        std::string_view label);

// The bytes of a file that passes `check_required_build_file`.
Result<std::string> read_required_build_file(const std::filesystem::path& path, std::string_view label);

// Refuses a canonical path outside the canonical build folder.
Result<void> ensure_inside_build_directory(const std::filesystem::path& build_folder,
                                           const std::filesystem::path& canonical, std::string_view label);

// The artifact's path relative to the build folder, or its whole canonical path when it lies outside,
// with forward slashes.
Result<std::string> canonical_artifact_path(const std::filesystem::path& build_folder,
                                            const std::filesystem::path& artifact);

// SHA-256 of the file, streamed.
Result<std::string> hash_upload_artifact(const std::filesystem::path& path);

Result<UploadArtifactRecord> make_upload_artifact_record(const std::filesystem::path& build_folder,
                                                         const std::filesystem::path& artifact,
                                                         std::string_view role,
                                                         std::optional<std::string> flash_address);

// By role, then flash address (absent first), then path.
void sort_upload_artifact_records(std::vector<UploadArtifactRecord>& records);

}  // namespace zarn::app::observation
