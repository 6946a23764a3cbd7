#pragma once

#include <cstddef>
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

// The most memory the values of one message may take: its own size and 16 MiB more. Text costs
// about its size; no command takes more structure than the 16 MiB hold. A message of many tiny
// values (`[0,0,…]` costs 144 bytes for every 2 sent) is refused as soon as it passes the budget.
std::size_t message_value_budget(std::size_t message_bytes);

// Reads one text frame within `message_value_budget`. "args" defaults to an empty object and must
// be an object when present; "id" must be a non-negative integer.
IncomingMessage parse_incoming(std::string_view text);

// The answer to a large message that arrives while another large message is being read.
inline constexpr std::string_view k_busy_reading_text =
    "Another large message is being read; send this one again once that one is answered";

// The answer to a large message whose sender stalled: it lost its turn to be read when its deadline
// passed, so that other windows can send theirs.
inline constexpr std::string_view k_late_message_text =
    "The large message did not arrive in time and was not read; send it again";

// The numeric id among the first members of a message of which only the start is known (the page
// writes the id first); null when the start holds none.
json::Value leading_id(std::string_view start);

// {"id":N,"ok":true,"result":...} or {"id":N,"ok":false,"error":...}
std::string answer_text(const json::Value& id, const CommandResult& result);

// {"event":"<name>","payload":...}
std::string event_text(std::string_view event, const json::Value& payload);

}  // namespace zarn::app::shell
