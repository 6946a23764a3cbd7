#pragma once

#include <string>
#include <vector>

#include "app/ai/cancel_registry.hpp"
#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::ai {

// The bodies of the AI chat commands: the chats with the language-model service, their cancellation,
// the model listing and the AI store. `cancel_state` outlives the bodies.
dispatch::CommandBodies ai_command_bodies(AgentLlmCancelState& cancel_state);

// The secrets the AI store holds (the saved key, opened), so that they can be kept out of what the
// program writes for others; none when nothing is saved or the store cannot be opened.
std::vector<std::string> stored_ai_secrets(const dispatch::ApplicationPaths& paths);

}  // namespace zarn::app::ai
