#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/dispatch/command_context.hpp"
#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/processes/monitor_session.hpp"
#include "engine/uploader/esp32_probe.hpp"

namespace zarn::app::upload {

// What the installed board definition of a version's FQBN promises: the chip family of build.mcu and
// the Flash size of build.flash_size.
struct RestoreBoardBaseline {
    std::string chip_family;
    std::uint64_t flash_bytes = 0;
};

// The probe's answer against the baseline: the gate's pass log line, or why the firmware must not be
// written to this board. A raw tool text never reaches the message.
Result<std::string> judge_restore_probe(const engine::uploader::Esp32ProbeOutcome& outcome,
                                        const RestoreBoardBaseline& baseline);

// The device gate of an ESP32 restore: checks the port, reads the baseline of `fqbn` below the toolchain
// root, takes the serial operation lock and asks the board for its chip and Flash (read only, at most
// 15 seconds). On success the lock stays held by the returned hold and the pass line has been logged.
Result<engine::processes::SerialOperationHold> run_restore_device_gate(
    dispatch::CommandContext& context, engine::processes::SerialOperationLock& serial_operation,
    std::string_view port, const engine::fqbn::BoardTarget& board,
    const std::filesystem::path& toolchain_root, const std::function<void(std::string_view)>& log_line);

}  // namespace zarn::app::upload
