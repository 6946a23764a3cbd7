#pragma once

#include <string>
#include <vector>

#include "app/ai/ai_store.hpp"
#include "app/ai/cancel_registry.hpp"
#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::ai {

// The bodies of the AI chat commands: the chats with the language-model service, their cancellation,
// the model listing and the AI store, whose commands hold `store_lock` (the one a project rename refiles
// the chats under). Both outlive the bodies.
dispatch::CommandBodies ai_command_bodies(AgentLlmCancelState& cancel_state, AiStoreLock& store_lock);

// The AI keys the program holds, so that they can be kept out of what it writes for others: the key
// the AI store holds (opened; none when nothing is saved or the store cannot be opened) and every key
// the environment offers.
std::vector<std::string> held_ai_secrets(const dispatch::ApplicationPaths& paths,
                                         const dispatch::EnvironmentLookup& environment);

}  // namespace zarn::app::ai
