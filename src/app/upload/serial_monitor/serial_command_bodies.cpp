/*
 * Builds the table from command name to the closure that runs it. A closure reads its arguments
 * from the JSON input, calls into the monitor or the named ports, and turns the result into a JSON
 * value or an error that carries only the message text. The closures share the monitor and port
 * state through their copies of `states`, so that state must outlive the returned table.
 */
#include "app/upload/serial_monitor/serial_monitor_commands.hpp"

#include "base/json/codec.hpp"

namespace zarn::app::upload {

namespace {

using dispatch::BodyInput;
using dispatch::CommandOutcome;

// For commands that have nothing to tell but success: the answer is then an empty `json::Value`.
CommandOutcome answer(const Result<void>& result) {
    if (!result) {
        return std::unexpected(json::Value{result.error().message});
    }
    return json::Value{};
}

// For required arguments only: `find` gives a null pointer for an absent key, and the result is
// used without a test.
std::uint64_t number(const BodyInput& input, std::string_view key) {
    return input.arguments.find(key)->as_u64();
}

// An absent key gives `nullopt`, which stays distinct from a key that holds an empty text.
std::optional<std::string> optional_text(const BodyInput& input, std::string_view key) {
    const json::Value* value = input.arguments.find(key);
    return value != nullptr ? std::optional<std::string>(value->as_string()) : std::nullopt;
}

// The key must be present and hold an array. Each number is narrowed to its low eight bits, so 10
// becomes a line feed.
std::vector<std::uint8_t> byte_list(const BodyInput& input, std::string_view key) {
    std::vector<std::uint8_t> bytes;
    const json::Array& values = input.arguments.find(key)->as_array();
    bytes.reserve(values.size());
    for (const json::Value& value : values) {
        bytes.push_back(static_cast<std::uint8_t>(value.as_u64()));
    }
    return bytes;
}

}  // namespace

dispatch::CommandBodies serial_command_bodies(SerialStates states) {
    dispatch::CommandBodies bodies;
    bodies.emplace("open_serial_monitor", [states](const BodyInput& input) {
        // Looks for the key first, so a page may leave a flag out and have it count as false.
        const auto given = [&](std::string_view key) {
            return input.arguments.find(key) != nullptr && input.arguments.flag(key);
        };
        // `sameDevice` wins when both flags are set; with neither, an open session is replaced.
        const MonitorOpen how = given("sameDevice")   ? MonitorOpen::same_device
                                : given("onlyIfIdle") ? MonitorOpen::only_if_idle
                                                      : MonitorOpen::replace;
        // The events go out through the context of the command that opened the monitor, and the
        // feed keeps them after this call has returned.
        const MonitorEvents events{input.context.emit_event, input.context.emit_paced_event};
        return answer(open_serial_monitor(states, events, input.arguments.text("port"),
                                          static_cast<std::uint32_t>(number(input, "baud")), how));
    });
    bodies.emplace("close_serial_monitor",
                   [states](const BodyInput&) { return answer(close_serial_monitor(states.monitor)); });
    bodies.emplace("serial_monitor_state", [states](const BodyInput&) -> CommandOutcome {
        auto state = serial_monitor_state(states.monitor);
        if (!state) {
            return std::unexpected(json::Value{state.error().message});
        }
        return std::move(*state);
    });
    bodies.emplace("send_serial_data", [states](const BodyInput& input) {
        return answer(send_serial_data(states.monitor, byte_list(input, "data")));
    });
    bodies.emplace("list_serial_ports", [states](const BodyInput&) -> CommandOutcome {
        // Must come before the listing: `ports` would merely hide a pseudo-terminal that went,
        // while this drops its name for good, so it cannot show up again when another program gets
        // the same path.
        states.named_ports.forget_gone_terminals();
        const auto ports = states.named_ports.ports();
        return json::to_value(serial_port_entries(ports));
    });
    bodies.emplace("add_serial_port", [states](const BodyInput& input) -> CommandOutcome {
        // The system's ports are enumerated afresh, so the new name is judged against what is
        // plugged in now.
        return answer(states.named_ports.add(input.arguments.text("port"), platform::serial::list_serial_ports()));
    });
    // Waits up to three seconds for the board: off the task pool.
    bodies.emplace(
        "ai_serial_sample", dispatch::blocking_body([states](const BodyInput& input) -> CommandOutcome {
            // Without a `text` argument the request carries `nullopt`, not an empty text.
            auto sample = ai_serial_sample(
                states.monitor, SerialSampleRequest{input.arguments.text("port"),
                                                    static_cast<std::uint32_t>(number(input, "baud")),
                                                    optional_text(input, "text"), number(input, "waitMs")});
            if (!sample) {
                return std::unexpected(json::Value{sample.error().message});
            }
            return std::move(*sample);
        }));
    return bodies;
}

}  // namespace zarn::app::upload
