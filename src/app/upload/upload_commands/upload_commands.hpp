#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/command_bodies.hpp"
#include "app/projects/sources/project_sources.hpp"
#include "app/upload/serial_monitor/named_serial_ports.hpp"
#include "engine/processes/monitor_session.hpp"

namespace zarn::app::compile {
class CompileServices;
}

namespace zarn::app::upload {

inline constexpr std::string_view k_invalid_project_identity_text = "Invalid build project identity";
inline constexpr std::string_view k_member_identity_changed_text =
    "候选验证后的工程源码文件已变化，请重新验证；未上传。";
inline constexpr std::string_view k_qualification_unavailable_text =
    "Zarn Forge NativeRelink qualification is unavailable for this process/request.";

// The application states the upload commands share with the serial and project commands.
struct UploadCommandStates {
    engine::processes::SerialOperationLock& serial_operation;
    const NamedSerialPorts& named_ports;
    projects::ProjectSourceLock& project_sources;
    // The compile command's services: the toolchain root with its content digest store, the memory of
    // the Linux worker's builds.
    compile::CompileServices& compile_services;
    // The process's qualification token; none when it was started without one.
    std::optional<std::string> qualification_token;
};

// upload_sketch, observe_upload_preparation and cancel_upload. An upload is cancelled through
// cancel_foreground_build with its run id; cancel_upload reaches only a firmware restore's session.
dispatch::CommandBodies upload_command_bodies(UploadCommandStates states);

}  // namespace zarn::app::upload
