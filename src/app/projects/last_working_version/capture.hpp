#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/state_documents/last_working_version.hpp"
#include "app/records/last_working_version_capture.hpp"
#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::app::projects::last_working_version {

// What the upload reported about the board.
struct DeviceEvidence {
    std::optional<std::string> chip;
    std::optional<std::string> revision;
    std::optional<std::uint64_t> flash_bytes;
    std::optional<std::uint64_t> psram_bytes;
};

// The facts of the uploaded build that the page cannot know.
struct CaptureContext {
    std::filesystem::path build_directory;
    engine::fqbn::BoardTarget board;
    std::string build_signature;
    std::string arduino_cli_version;
    std::string toolchain_key;
    std::string compile_profile;
    std::string optimization_label;
    std::string compile_log;
    std::string upload_log;
    std::vector<std::filesystem::path> library_folders;
    std::optional<DeviceEvidence> device_evidence;
    // Told what the build left that the version could not record (the capture still goes on).
    std::function<void(std::string_view)> warn{};
};

// Freezes what one successful upload was made from and produced as a new version of the project
// below `store_root`: built in a staging folder, verified, committed by one rename; then the
// versions older than the previous one go. Nothing is written before the input is checked, and
// older versions are untouched by any failure.
Result<state_documents::LastWorkingVersion> capture_last_working_version(
    const std::filesystem::path& store_root, records::LastWorkingVersionCapture capture,
    const CaptureContext& context);

}  // namespace zarn::app::projects::last_working_version
