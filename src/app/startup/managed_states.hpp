#pragma once

#include <memory>
#include <vector>

#include "app/accel/compile_feedback/feedback_state.hpp"
#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "app/ai/ai_store.hpp"
#include "app/ai/cancel_registry.hpp"
#include "app/dispatch/update_state.hpp"
#include "app/projects/opens/pending_opens.hpp"
#include "app/upload/serial_monitor/serial_monitor_commands.hpp"
#include "engine/processes/foreground_builds.hpp"
#include "engine/processes/install_state.hpp"
#include "engine/processes/monitor_session.hpp"
#include "engine/processes/shutdown.hpp"
#include "engine/processes/upload_session.hpp"

namespace zarn::app::startup {

// The application's managed states, created once at start-up in this order and owned by the
// application for its whole life. Command handlers reach each by its member.
struct ManagedStates {
    explicit ManagedStates(std::vector<projects::PendingProjectOpen> project_opens)
        : project_open(std::move(project_opens)) {}

    dispatch::UpdateState update;
    // The finished builds kept for compile feedback; commands reach it through the command context.
    std::shared_ptr<accel::FeedbackState> feedback = std::make_shared<accel::FeedbackState>();
    projects::ProjectOpenState project_open;
    engine::processes::MonitorState monitor;
    // The one permit for serial-port work (monitor, uploads, device checks), never waited for.
    engine::processes::SerialOperationLock serial_operation;
    // The ports the user named in the port menu.
    upload::NamedSerialPorts named_ports;
    std::shared_ptr<engine::processes::InstallState> install =
        std::make_shared<engine::processes::InstallState>();
    std::shared_ptr<engine::processes::UploadState> upload =
        std::make_shared<engine::processes::UploadState>();
    engine::processes::ForegroundBuildState foreground;
    engine::processes::ApplicationShutdownState shutdown;
    ai::AgentLlmCancelState agent_llm_cancel;
    // Held by every AI store command and by a project rename's refile of the chats.
    ai::AiStoreLock ai_store;
    // Not a state of its own: the build-cache locks every compile, warm-up and package operation shares.
    std::shared_ptr<accel::CompileAccelState> compile_accel = std::make_shared<accel::CompileAccelState>();
};

}  // namespace zarn::app::startup
