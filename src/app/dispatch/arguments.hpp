#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/dispatch/command_table.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::dispatch {

// What a call carries: its JSON arguments, or raw bytes.
using PayloadBytes = std::vector<std::uint8_t>;
using Payload = std::variant<json::Value, PayloadBytes>;

// The decoded payload arguments of one call: each present argument by key, already checked against
// its kind. Optional arguments that were missing or null are absent.
class Arguments {
public:
    void set(std::string_view key, json::Value value) { m_values.set(std::string(key), std::move(value)); }
    const json::Value* find(std::string_view key) const { return m_values.find(key); }

    // Accessors for arguments the command table declares with the matching kind.
    const std::string& text(std::string_view key) const;
    bool flag(std::string_view key) const;

private:
    json::Object m_values;
};

// "invalid args `<key>` for command `<command>`: <detail>".
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view detail);

// Decodes the payload parameters of `spec` in declaration order; the first failing one gives the
// argument error text. Injected parameters never fail and are not decoded here. The arguments are
// moved out of the payload, not copied.
Result<Arguments> decode_arguments(const CommandSpec& spec, Payload payload);

}  // namespace zarn::app::dispatch
