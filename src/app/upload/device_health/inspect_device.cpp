/*
 * Turns a request to check a connected board into a report. inspect_device works as a chain of
 * early returns: environment, target, request limits, chip platform, board properties, port name
 * and serial lock are settled in that order, and the probe runs once they all hold. A step that
 * fails ends the chain with a report of its own, so later steps can rely on what earlier ones
 * proved. device_command_bodies exposes this as a command and hands in the lock and the port list
 * that it shares with other serial work.
 */
#include "app/upload/device_health/inspect_device.hpp"

#include "app/boards/board_lookups.hpp"
#include "app/upload/device_health/device_health_evaluation.hpp"
#include "base/json/codec.hpp"
#include "base/runtime/cancellation_token.hpp"
#include "engine/fqbn/target_platform.hpp"
#include "engine/platform_config/resolve_properties.hpp"

namespace zarn::app::upload {

namespace {

// Counted in bytes, as size() does, after trimming: 500 bytes still pass, 501 do not.
constexpr std::size_t k_longest_fqbn = 500;
constexpr std::size_t k_longest_port = 160;

// Expects the trimmed request, since a text of blanks counts as empty only after trimming. The
// first rule broken decides the message, and nullopt means that none was. The returned views point
// at string literals, so they stay valid after the call.
std::optional<std::string_view> request_problem(const InspectDeviceRequest& trimmed) {
    if (trimmed.request_id == 0) {
        return "requestId 必须为正整数";
    }
    if (trimmed.fqbn.empty() || trimmed.fqbn.size() > k_longest_fqbn) {
        return "FQBN 为空或长度异常";
    }
    // The explicit length 3 keeps the leading NUL in the search set; built from the bare literal,
    // the view would end at that NUL and search for nothing. A leading '-' is refused because a
    // command-line tool would read such a name as an option.
    if (trimmed.port.empty() || trimmed.port.size() > k_longest_port || trimmed.port.starts_with('-') ||
        trimmed.port.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
        return "串口名称为空或包含非法字符";
    }
    return std::nullopt;
}

}  // namespace

Result<engine::platform_config::PlatformPropertyMap> resolve_device_board_properties(
    dispatch::CommandContext& context, const std::filesystem::path& root,
    const engine::fqbn::BoardTarget& board) {
    const std::filesystem::path scratch =
        ZARN_TRY(context.paths.temp_root()) / "ZARN_DeviceHealth_Properties";
    // Both folder slots get the same scratch path, and the sketch name is only a label here: this
    // function creates neither of them.
    return engine::platform_config::resolve_platform_properties(
        {root, board.text(), scratch, scratch, "device_health.ino", {}}, board);
}

DeviceHealthReport inspect_device(dispatch::CommandContext& context,
                                  engine::processes::SerialOperationLock& serial_operation,
                                  const NamedSerialPorts& named_ports, const InspectDeviceRequest& request) {
    // Taken before any other work, so that even the earliest error report can account for its
    // time.
    const auto start = InspectionClock::now();
    // The request's texts are trimmed here once; every report below quotes them as trimmed.
    const InspectDeviceRequest trimmed = trim_inspect_request(request);
    const auto root = context.paths.toolchain_root();
    if (!root) {
        return device_error_report(trimmed, std::nullopt, start, "environment", "真机体检环境尚未就绪",
                                   "无法初始化本地板卡核心环境；未执行串口探测", std::nullopt);
    }
    // Runs ahead of request_problem: a target that cannot be resolved is reported as
    // target-resolution even if requestId is 0 as well. From the next step on, reports carry the
    // resolved target instead of nullopt.
    const auto resolved = boards::resolve_target_board(context, trimmed.fqbn);
    if (!resolved) {
        return device_error_report(trimmed, std::nullopt, start, "target-resolution", "未能解析当前板卡目标",
                                   "板卡或配置选项无效；未执行串口探测", CheckAction::open_board_config);
    }
    if (const auto problem = request_problem(trimmed)) {
        return device_error_report(trimmed, *resolved, start, "invalid-request", "真机体检请求无效", *problem,
                                   CheckAction::rescan_ports);
    }
    const auto target = engine::fqbn::BoardTarget::decode(*resolved);
    // A target that fails to decode and one that is not an ESP32 end in the same report. The order
    // of the two tests matters, as *target may be read only after a successful decode.
    if (!target || !engine::fqbn::is_esp32_ignoring_case(*target)) {
        return unsupported_target_report(trimmed, *resolved, start);
    }
    const auto properties = resolve_device_board_properties(context, *root, *target);
    if (!properties) {
        return device_error_report(trimmed, *resolved, start, "target-properties", "未能解析当前板卡核心配置",
                                   "无法可靠读取 build.mcu、Flash、分区或 PSRAM 配置；未执行真机探测",
                                   CheckAction::open_board_config);
    }
    const DeviceBoardProperties board = read_device_board_properties(*target, *properties);
    // The probe opens the port: the port rule of every route that does.
    if (auto port = named_ports.check(trimmed.port); !port) {
        return device_error_report(trimmed, *resolved, start, "invalid-request", "真机体检请求无效",
                                   port.error().message, CheckAction::rescan_ports);
    }
    // The hold is a local of this function, so the port stays reserved through the probe and the
    // evaluation and is given up on return. By now the board properties are known, which is why
    // the busy report can take them along.
    auto hold = engine::processes::try_acquire_serial_operation_lock(serial_operation);
    if (!hold) {
        return unconfirmed_checks_report(trimmed, *resolved, board, start, "device-probe-busy",
                                         "串口正被其他操作占用", hold.error().message, std::nullopt);
    }
    // Nothing raises it; the probe still honours a cancellation like every upload tool run.
    runtime::CancellationToken cancel;
    const engine::uploader::Esp32ProbeOutcome outcome = engine::uploader::run_esp32_flash_probe(
        trimmed.port, engine::sysroot::Sysroot{*root, nullptr}, cancel.subscribe());
    return check_esp32_device_health(outcome, trimmed, *resolved, start, board);
}

dispatch::CommandBodies device_command_bodies(engine::processes::SerialOperationLock& serial_operation,
                                              const NamedSerialPorts& named_ports) {
    dispatch::CommandBodies bodies;
    // Runs esptool for up to 15 seconds: off the task pool.
    bodies.emplace("inspect_device",
                   dispatch::blocking_body(
                       [&serial_operation, &named_ports](const dispatch::BodyInput& input) -> dispatch::CommandOutcome {
                           const auto& request = input.arguments.record<InspectDeviceRequest>("request");
                           // A failed check is still a normal result of the command: the report
                           // itself says what went wrong.
                           return json::to_value(inspect_device(input.context, serial_operation, named_ports, request));
                       }));
    return bodies;
}

}  // namespace zarn::app::upload
