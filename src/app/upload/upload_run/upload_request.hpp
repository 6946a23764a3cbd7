#pragma once

#include <optional>
#include <string>

#include "app/dispatch/command_context.hpp"
#include "app/records/last_working_version_capture.hpp"
#include "app/upload/serial_monitor/named_serial_ports.hpp"
#include "base/error/error.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/processes/monitor_session.hpp"

namespace zarn::app::compile {
class CompileServices;
}

namespace zarn::app::upload {

inline constexpr std::string_view k_upload_port_busy_text =
    "上传未开始：串口监视器、真机体检或另一项上传正在使用串口，请稍后重试";
inline constexpr std::string_view k_identity_changed_prefix =
    "Upload blocked before transport because Core/toolchain identity changed: ";

// One upload as a command asked for it.
struct UploadRequest {
    std::string code;
    std::string fqbn;  // as the page holds it, options allowed
    std::string run_id;
    std::string port;
    std::optional<std::string> board_package_id{};
    std::optional<std::string> workspace_fingerprint{};
    std::optional<std::string> source_map_json{};
    std::optional<records::LastWorkingVersionCapture> last_working_version{};
    // Stop after the firmware and toolchain checks and report, without touching the board.
    bool preparation_only = false;
    bool structured_result = false;
    // Absent counts as true. False is an instrumented firmware's upload (a debug or trace run): no physical
    // Flash probe, and no entry in the board success history.
    std::optional<bool> probe_memory{};
};

// What an upload uses of the application.
struct UploadServices {
    dispatch::CommandContext& context;
    engine::processes::SerialOperationLock& serial_operation;
    // The ports the user added: with the system's, the only ports an upload takes.
    const NamedSerialPorts& named_ports;
    // Shared with the compile command: an upload's build takes the same toolchain root, whose content
    // digests the compiles kept, and may reuse what the Linux worker built for it.
    compile::CompileServices& compile_services;
};

// Compiles the sketch for the board (or reuses its unchanged build), gates the firmware and writes it to
// the board: the transport log text, or the result JSON when asked for; in preparation-only mode the
// preparation report. Holds, in this order, the package gate, a foreground build, the run's registration
// (through which `cancel_foreground_build` reaches it), the serial operation lock and the board; a busy
// serial port fails before anything is compiled. `scope` carries the project's sources and identity into
// the compiles.
Result<std::string> run_upload_request(const UploadServices& services, const UploadRequest& request,
                                       const engine::pipeline::BuildScope& scope);

}  // namespace zarn::app::upload
