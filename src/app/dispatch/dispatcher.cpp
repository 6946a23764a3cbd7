#include "app/dispatch/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "app/dispatch/command_bodies.hpp"
#include "app/dispatch/command_table.hpp"
#include "base/log/app_logger.hpp"

namespace zarn::app::dispatch {
namespace {

CommandOutcome run_body(CommandContext& context, const CommandBodies& bodies, const CommandSpec& spec,
                        std::string_view window, const Arguments& arguments, const shell::CommandReply& reply) {
    auto body = bodies.find(spec.name);
    if (body == bodies.end()) {
        return std::unexpected(json::Value{not_available_text(spec.name)});
    }
    // One catch-all per command: a library exception must not take the event loop or a worker down.
    try {
        return body->second(BodyInput{context, window, arguments, reply});
    } catch (const std::exception& error) {
        log::error("Command {} failed: {}", spec.name, error.what());
        return std::unexpected(json::Value{fmt::format("Command {} failed: {}", spec.name, error.what())});
    }
}

CommandOutcome outcome_of(CommandContext& context, const CommandBodies& bodies, const CommandSpec& spec,
                          const std::string& window, Payload payload, const shell::CommandReply& reply) {
    const PathCheck in_page_scope = [&](std::string_view path,
                                        shell::PathUse use) -> std::expected<std::string, std::string> {
        return ZARN_TRY(context.page_scope->check(window, path, use)).string();
    };
    Result<Arguments> arguments = decode_arguments(spec, std::move(payload), in_page_scope);
    if (!arguments) {
        return std::unexpected(json::Value{arguments.error().message});
    }
    return run_body(context, bodies, spec, window, *arguments, reply);
}

// A call's reply and whether it was sent, owned by every copy of the answer a body may keep.
struct ReplyOnce {
    explicit ReplyOnce(shell::CommandReply given) : reply(std::move(given)) {}
    std::atomic_flag answered;
    shell::CommandReply reply;
};

// The arguments are gone before the answer is written: with a large message they and the answer
// would otherwise be held at once. Each call is answered once: a body that answered early has its
// return dropped, and an answer kept past the call is dropped too.
void run_call(CommandContext& context, const CommandBodies& bodies, const CommandSpec& spec,
              const std::string& window, Payload payload, shell::CommandReply reply) {
    const shell::CommandReply once = [state = std::make_shared<ReplyOnce>(std::move(reply))](
                                         shell::CommandResult result) {
        if (!state->answered.test_and_set()) {
            state->reply(std::move(result));
        }
    };
    once(outcome_of(context, bodies, spec, window, std::move(payload), once));
}

// Counts one task command while its job exists, whether its pool runs it or drops it.
class InFlightCall {
public:
    explicit InFlightCall(std::shared_ptr<Dispatcher::InFlight> in_flight) : m_in_flight(std::move(in_flight)) {
        const std::lock_guard lock(m_in_flight->mutex);
        ++m_in_flight->count;
    }
    InFlightCall(InFlightCall&&) = default;
    InFlightCall& operator=(InFlightCall&&) = delete;
    ~InFlightCall() {
        if (!m_in_flight) {
            return;
        }
        {
            const std::lock_guard lock(m_in_flight->mutex);
            --m_in_flight->count;
        }
        m_in_flight->ended.notify_all();
    }

private:
    std::shared_ptr<Dispatcher::InFlight> m_in_flight;
};

}  // namespace

Dispatcher::~Dispatcher() {
    std::unique_lock lock(m_in_flight->mutex);
    m_in_flight->ended.wait(lock, [this] { return m_in_flight->count == 0; });
}

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

Handling Dispatcher::dispatch_ipc_command(std::string window, std::string name, Payload payload,
                                          shell::CommandReply& reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) {
        return Handling::not_handled;
    }
    if (spec->dispatch_class == DispatchClass::event_loop) {
        run_call(m_context, m_bodies, *spec, window, std::move(payload), std::move(reply));
        return Handling::handled;
    }
    const auto body = m_bodies.find(spec->name);
    const bool blocking = body != m_bodies.end() && body->second.pool() == BodyPool::blocking;
    runtime::ThreadPool& pool = blocking ? m_context.blocking_pool : m_context.task_pool;
    pool.execute([&context = m_context, &bodies = m_bodies, spec, window = std::move(window),
                  payload = std::move(payload), reply = std::move(reply),
                  in_flight = InFlightCall(m_in_flight)]() mutable {
        run_call(context, bodies, *spec, window, std::move(payload), std::move(reply));
    });
    return Handling::handled;
}

void Dispatcher::dispatch(std::string window, std::string name, Payload payload, shell::CommandReply reply) {
    std::string unmatched = name;
    if (dispatch_ipc_command(std::move(window), std::move(name), std::move(payload), reply) ==
        Handling::not_handled) {
        reply(std::unexpected(json::Value{command_not_found_text(unmatched)}));
    }
}

void Dispatcher::handle(shell::CommandCall call, shell::CommandReply reply) {
    dispatch(std::move(call.window), std::move(call.name), Payload{std::move(call.args)}, std::move(reply));
}

}  // namespace zarn::app::dispatch
