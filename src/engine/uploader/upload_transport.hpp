#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/uploader/esp32_flash.hpp"
#include "engine/uploader/upload_child.hpp"

namespace zarn::engine::uploader {

// The failure of an upload whose board went away while it was being written (or whose tool fell silent
// on its port).
inline constexpr std::string_view k_upload_board_disconnected_text =
    "Upload failed: the board was disconnected during the upload. Reconnect the board and upload again.";

// The start of the failure of a direct upload to a board whose bootloader never answered; the run's log
// follows it on the next line.
inline constexpr std::string_view k_upload_board_not_answering_text =
    "Upload failed: the board does not answer. Check the board type and the port, press the board's reset "
    "button and upload again.";

struct UploadTransportOutcome {
    std::optional<Esp32ProbeReport> physical_flash;  // from a probe that completed
    std::string log;
};

enum class PhysicalFlashProbe { skip, allow };

// Writes a built firmware to the board on `port`: Uno, Nano and Mega directly with the core's avrdude,
// everything else (and every direct failure) through the Arduino CLI, ESP32 boards after a physical
// Flash probe and with one lower-speed retry after a write timeout. A board that disconnects during the
// upload ends it with `k_upload_board_disconnected_text`, and a board that never answers the direct
// run ends it with `k_upload_board_not_answering_text`, both without a fallback that could not mend them.
// Never compiles and never touches the build folder's files.
Result<UploadTransportOutcome> run_upload_transport(UploadEventSink& progress_sink, UploadEventSink& log_sink,
                                                    const sysroot::Sysroot& sysroot,
                                                    const std::filesystem::path& build_folder,
                                                    const fqbn::BoardTarget& board, std::string_view port,
                                                    UploadCancel cancel, PhysicalFlashProbe probe);

// Refuses a port that avrdude, esptool or the Arduino CLI would read as an option.
Result<void> check_upload_port_name(std::string_view port);

// Joins log texts into one bounded text; a part already cut once keeps its cut visible.
std::string join_upload_logs(std::span<const std::string> parts);

}  // namespace zarn::engine::uploader
