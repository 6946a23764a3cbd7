#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "app/shell/command_handler.hpp"
#include "base/json/value.hpp"

namespace zarn::app::shell {

// The messages of the loopback protocol, as pure text <-> value conversions.

// Page to core: a named command.
struct CommandMessage {
    json::Value id;  // echoed in the answer as sent (a number)
    std::string cmd;
    json::Value args;
};

// Page to core: a shell facility operation.
struct FacilityMessage {
    json::Value id;
    std::string facility;
    std::string op;
    json::Value args;
};

// A message that cannot be taken: `id` is null when the message had no usable id, in which case
// nothing can be answered.
struct BadMessage {
    json::Value id;
    std::string reason;
};

using IncomingMessage = std::variant<CommandMessage, FacilityMessage, BadMessage>;

// Reads one text frame. "args" defaults to an empty object and must be an object when present;
// "id" must be a non-negative integer.
IncomingMessage parse_incoming(std::string_view text);

// {"id":N,"ok":true,"result":...} or {"id":N,"ok":false,"error":...}
std::string answer_text(const json::Value& id, const CommandResult& result);

// {"event":"<name>","payload":...}
std::string event_text(std::string_view event, const json::Value& payload);

}  // namespace zarn::app::shell
