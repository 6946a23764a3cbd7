#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::uploader {

// Whether a failed ESP32 upload is retried at a lower speed: for the classic, S2, S3, C3, C5 and C6 chips
// after a write timeout, one step below the highest speed the failure text names (512000, 256000, 115200).
// The retry's FQBN and speed, or nothing.
std::optional<std::pair<std::string, std::uint32_t>> parse_baud_retry_speed(const fqbn::BoardTarget& board,
                                                                            std::string_view failure_text);

// The FQBN with its "UploadSpeed" option set to `speed` (replacing an existing one whatever its letter
// case, else appended); empty option items are dropped.
std::string fqbn_with_upload_speed(const fqbn::BoardTarget& board, std::string_view speed);

}  // namespace zarn::engine::uploader
