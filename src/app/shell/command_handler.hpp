#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zarn::app::shell {

// The answer to one named command: the result value, or the command's rejection value (a JSON
// string, or an object for the few record errors). It goes to the page unchanged.
using CommandResult = std::expected<json::Value, json::Value>;

// Delivers the answer. Callable from any thread, now or later; the shell sends only the first answer.
using CommandReply = std::function<void(CommandResult)>;

// One named command as the page sent it.
struct CommandCall {
    std::string window;  // label of the calling window: "main" or "zarn-console-window"
    std::string name;    // the command name
    json::Value args;    // the "args" object (an empty object when the page sent none)
};

// Receives every named command the page sends. The shell calls `handle` on its event-loop thread,
// one call at a time; `handle` must not block that thread on long work (answer inline or hand the
// work to a pool) and must call `reply` exactly once, also for unknown commands.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual void handle(CommandCall call, CommandReply reply) = 0;
};

// Pushes events to the page. Safe to call from any thread; an event for a window that is not
// connected is dropped.
class EventSink {
public:
    virtual ~EventSink() = default;
    // To every connected window.
    virtual void emit(std::string_view event, json::Value payload) = 0;
    // To the window with this label only.
    virtual void emit_to(std::string_view window, std::string_view event, json::Value payload) = 0;
    // To every connected window; `written` runs once, when every window's socket took the event or
    // went away, so that a sender can keep one event on its way and hold the rest itself.
    virtual void emit_paced(std::string_view event, json::Value payload, std::function<void()> written) {
        emit(event, std::move(payload));
        written();
    }
};

}  // namespace zarn::app::shell
