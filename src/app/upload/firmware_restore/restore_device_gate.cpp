/*
 * Decides whether a connected ESP32 board can take a stored firmware. run_restore_device_gate
 * reads the chip family and flash size that the board definition promises, reserves the port,
 * probes the device and lets judge_restore_probe compare the two. What cannot be determined blocks
 * the restore instead of being assumed. On success the caller receives the serial hold, so the
 * port stays reserved between the check and the writing.
 */
#include "app/upload/firmware_restore/restore_device_gate.hpp"

#include <fmt/format.h>

#include "app/upload/device_health/device_health_evaluation.hpp"
#include "app/upload/device_health/device_health_report.hpp"
#include "app/upload/device_health/inspect_device.hpp"
#include "base/runtime/cancellation_token.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/target_platform.hpp"

namespace zarn::app::upload {
namespace {

using engine::uploader::Esp32ProbeCanceled;
using engine::uploader::Esp32ProbeFailed;
using engine::uploader::Esp32ProbeReport;
using engine::uploader::Esp32ProbeTimedOut;

constexpr std::size_t k_longest_port = 160;
constexpr std::uint64_t k_mib = 1'048'576;

Result<RestoreBoardBaseline> read_board_baseline(dispatch::CommandContext& context,
                                                 const engine::fqbn::BoardTarget& board_target,
                                                 const std::filesystem::path& toolchain_root) {
    const auto properties = resolve_device_board_properties(context, toolchain_root, board_target);
    if (!properties) {
        return fail("恢复固件已阻止：无法解析基线的芯片和 Flash 配置");
    }
    const DeviceBoardProperties board = read_device_board_properties(board_target, *properties);
    // The device's answer goes through the same esp32_chip_family in judge_report, so the two
    // families can be compared as plain text.
    std::optional<std::string> family = board.build_mcu ? esp32_chip_family(*board.build_mcu) : std::nullopt;
    if (!family) {
        return fail("恢复固件已阻止：基线没有可验证的芯片族");
    }
    // No default size is assumed: without a configured size there is nothing to measure the device
    // against.
    if (!board.configured_flash_bytes) {
        return fail("恢复固件已阻止：基线没有可验证的 Flash 容量配置");
    }
    return RestoreBoardBaseline{std::move(*family), *board.configured_flash_bytes};
}

Result<std::string> judge_report(const Esp32ProbeReport& report, const RestoreBoardBaseline& baseline) {
    // Text from the device is cleaned with a limit of 120 before it can enter a message. A missing
    // chip and one that yields no usable text both end as nullopt.
    const std::optional<std::string> chip =
        report.chip ? sanitize_device_text(*report.chip, 120) : std::nullopt;
    if (!chip) {
        return fail("恢复固件已阻止：真机未明确报告芯片型号");
    }
    const std::optional<std::string> family = esp32_chip_family(*chip);
    if (!family) {
        return fail("恢复固件已阻止：无法识别真机芯片族");
    }
    if (*family != baseline.chip_family) {
        return fail("恢复固件已阻止：基线目标为 {}，当前真机为 {}", baseline.chip_family, *family);
    }
    // A size that was not reported and a reported 0 are treated alike, and both block the restore.
    const std::uint64_t flash = report.flash_bytes.value_or(0);
    if (flash == 0) {
        return fail("恢复固件已阻止：真机未明确报告实体 Flash 容量");
    }
    // More flash than configured is accepted. With a baseline of 4 MiB (4194304 bytes), a device
    // reporting 8388608 passes and one reporting 2097152 is refused.
    if (flash < baseline.flash_bytes) {
        return fail("恢复固件已阻止：基线配置需要 {}，真机只报告 {}", format_byte_size(baseline.flash_bytes),
                    format_byte_size(flash));
    }
    // PSRAM is only mentioned in the log line and never blocks. The division rounds down to whole
    // MiB: 8388608 / 1048576 gives 8.
    const std::uint64_t psram = report.psram_bytes.value_or(0);
    return fmt::format("[INFO] 恢复真机门禁通过：芯片 {}，实体 Flash {} MiB，PSRAM {}。\n", *chip,
                       flash / k_mib,
                       psram == 0 ? std::string("未明确报告") : fmt::format("{} MiB", psram / k_mib));
}

}  // namespace

Result<std::string> judge_restore_probe(const engine::uploader::Esp32ProbeOutcome& outcome,
                                        const RestoreBoardBaseline& baseline) {
    if (const auto* failed = std::get_if<Esp32ProbeFailed>(&outcome)) {
        return fail("恢复固件已阻止：真机握手失败（{}）", classify_serial_error(failed->text));
    }
    if (std::holds_alternative<Esp32ProbeTimedOut>(outcome)) {
        return fail("恢复固件已阻止：真机握手超时，未确认芯片与 Flash");
    }
    if (std::holds_alternative<Esp32ProbeCanceled>(outcome)) {
        return fail("恢复固件已取消：真机门禁尚未完成");
    }
    // Relies on the three cases above having returned; an alternative added to the outcome without
    // its own branch would make std::get throw here.
    return judge_report(std::get<Esp32ProbeReport>(outcome), baseline);
}

Result<engine::processes::SerialOperationHold> run_restore_device_gate(
    dispatch::CommandContext& context, engine::processes::SerialOperationLock& serial_operation,
    std::string_view port, const engine::fqbn::BoardTarget& board,
    const std::filesystem::path& toolchain_root, const std::function<void(std::string_view)>& log_line) {
    const std::string_view trimmed = text::trim_white_space(port);
    if (trimmed.empty() || trimmed.size() > k_longest_port ||
        trimmed.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return fail("恢复固件已阻止：串口参数无效");
    }
    if (!engine::fqbn::is_esp32_ignoring_case(board)) {
        return fail("恢复固件已阻止：当前目标不支持 ESP32 真机门禁");
    }
    // Read before the lock is taken, so an unusable board configuration fails without reserving
    // the port or contacting the device.
    const RestoreBoardBaseline baseline = ZARN_TRY(read_board_baseline(context, board, toolchain_root));
    auto hold = engine::processes::try_acquire_serial_operation_lock(serial_operation);
    if (!hold) {
        return fail("恢复固件未开始：{}", engine::processes::k_serial_operation_busy_text);
    }
    // Nothing raises it: the probe cannot be cancelled from the window and ends within its own limit.
    runtime::CancellationToken cancel;
    const engine::uploader::Esp32ProbeOutcome outcome = engine::uploader::run_esp32_flash_probe(
        trimmed, engine::sysroot::Sysroot{toolchain_root, nullptr}, cancel.subscribe());
    // If the verdict is a failure, ZARN_TRY returns here: no pass line is logged, and the local
    // hold releases the lock.
    log_line(ZARN_TRY(judge_restore_probe(outcome, baseline)));
    // Moving the hold out keeps the lock taken without a gap, so no other serial operation can
    // slip in before the upload.
    return std::move(*hold);
}

}  // namespace zarn::app::upload
