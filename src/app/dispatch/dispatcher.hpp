#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/dispatch/arguments.hpp"
#include "app/dispatch/command_bodies.hpp"
#include "app/dispatch/command_context.hpp"
#include "app/shell/command_handler.hpp"

namespace zarn::app::dispatch {

enum class Handling { handled, not_handled };

// "Command <name> not found": the shell's answer to a name no command has.
std::string command_not_found_text(std::string_view name);

// The named-command dispatcher: matches the name against the command table, decodes the arguments
// in declaration order and runs the body, inline for event-loop commands and as a detached task
// for task commands: on the blocking pool for a `blocking_body`, else on the task pool. It keeps only
// the count of its task commands under way.
class Dispatcher final : public shell::CommandHandler {
public:
    // `bodies` must outlive the dispatcher; by default the bodies of this folder alone.
    explicit Dispatcher(CommandContext& context, const CommandBodies& bodies = command_bodies())
        : m_context(context), m_bodies(bodies) {}
    // Waits for the task commands under way (run or dropped by their pool): a body may go on after its
    // answer, with what the dispatcher's owner gave it.
    ~Dispatcher() override;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Takes the call over and answers it through `reply` (handled), or leaves it untouched (not
    // handled) when the name is no command's.
    Handling dispatch_ipc_command(std::string window, std::string name, Payload payload,
                                  shell::CommandReply& reply);

    // As the shell does: a call not handled is rejected with `command_not_found_text`.
    void dispatch(std::string window, std::string name, Payload payload, shell::CommandReply reply);

    void handle(shell::CommandCall call, shell::CommandReply reply) override;

    // The count of task commands under way, shared with their jobs.
    struct InFlight {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t count = 0;
    };

private:
    CommandContext& m_context;
    const CommandBodies& m_bodies;
    std::shared_ptr<InFlight> m_in_flight = std::make_shared<InFlight>();
};

}  // namespace zarn::app::dispatch
