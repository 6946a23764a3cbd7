#pragma once

#include "app/ai/cancel_registry.hpp"
#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::ai {

// The bodies of the AI chat commands: the chats with the language-model service, their cancellation,
// the model listing and the AI store. `cancel_state` outlives the bodies.
dispatch::CommandBodies ai_command_bodies(AgentLlmCancelState& cancel_state);

}  // namespace zarn::app::ai
