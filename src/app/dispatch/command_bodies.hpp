#pragma once

#include <concepts>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/dispatch/arguments.hpp"
#include "app/dispatch/command_context.hpp"
#include "app/shell/command_handler.hpp"
#include "base/json/value.hpp"

namespace zarn::app::dispatch {

// A body's outcome: the result value, or the rejection value (a text for every command but the
// few whose failure is a record).
using CommandOutcome = std::expected<json::Value, json::Value>;

struct BodyInput {
    CommandContext& context;
    std::string_view window;
    const Arguments& arguments;
    // Answers the call before the body returns, so that work no field of the answer depends on can
    // follow it; the body's own return is then dropped. Empty where only the return is read.
    shell::CommandReply answer = {};
};

// The pool a task command's body runs on (the rule stands beside the pools in `CommandContext`).
enum class BodyPool { task, blocking };

// A command body and its pool. A plain callable is a task body; `blocking_body` makes a blocking one.
class CommandBody {
public:
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, CommandBody> &&
             std::is_invocable_r_v<CommandOutcome, F&, const BodyInput&>)
        CommandBody(F function, BodyPool pool = BodyPool::task)
        : m_run(std::move(function)), m_pool(pool) {}

    CommandOutcome operator()(const BodyInput& input) const { return m_run(input); }
    BodyPool pool() const { return m_pool; }

private:
    std::function<CommandOutcome(const BodyInput&)> m_run;
    BodyPool m_pool;
};

// A body that may wait on a child process, a download or a drain: the dispatcher runs it on the
// blocking pool.
template <class F>
CommandBody blocking_body(F function) {
    return CommandBody(std::move(function), BodyPool::blocking);
}

using CommandBodies = std::map<std::string_view, CommandBody>;

inline constexpr std::string_view k_update_main_window_only = "更新只允许在主窗口中操作";

// The bodies this folder owns, by command name. A command without a body anywhere answers
// `not_available_text`.
const CommandBodies& command_bodies();

// The bodies of every feature folder in one table; a name given twice keeps its first body.
CommandBodies merge_command_bodies(std::initializer_list<const CommandBodies*> tables);

// "Command <name> is not available yet": the one rejection of a command whose feature is not built.
std::string not_available_text(std::string_view name);

// The updates folder below the product root, created with its missing parents.
Result<std::filesystem::path> resolve_updates_dir(const ApplicationPaths& paths);

// The stored reminder preference; false whenever it cannot be read.
bool read_update_reminders_suppressed(const ApplicationPaths& paths);

}  // namespace zarn::app::dispatch
