#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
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
    json::Value* find(std::string_view key) { return m_values.find(key); }

    void set_record(std::string_view key, std::any record) {
        m_records.insert_or_assign(std::string(key), std::move(record));
    }

    // Accessors for arguments the command table declares with the matching kind.
    const std::string& text(std::string_view key) const;
    bool flag(std::string_view key) const;

    // A record argument as decoded: T is the record the table names, or a std::vector of it for a list.
    template <class T>
    const T& record(std::string_view key) const {
        return std::any_cast<const T&>(m_records.find(key)->second);
    }
    // The same for an optional record argument: none when it was missing or null.
    template <class T>
    const T* optional_record(std::string_view key) const {
        const auto found = m_records.find(key);
        return found == m_records.end() ? nullptr : &std::any_cast<const T&>(found->second);
    }

private:
    json::Object m_values;
    std::map<std::string, std::any, std::less<>> m_records;
};

// "invalid args `<key>` for command `<command>`: <detail>".
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view detail);

// The path the calling window may hand the core for this use, as the check resolved it; else the refusal,
// which becomes the answer.
using PathCheck = std::function<std::expected<std::string, std::string>(std::string_view path, shell::PathUse use)>;

// Decodes the payload parameters of `spec` in declaration order, records with their readers; the first
// failing one gives the argument error text. Then every path argument (a non-empty one: an empty text
// names no file) and every text argument that is a file: URL must pass `check`, whose refusal is answered
// as it is; the body receives the path the check returned in its place (a URL as the file: URL of it), so
// it uses the path that was judged. Injected parameters never fail and are not decoded here. The
// arguments are moved out of the payload, not copied.
Result<Arguments> decode_arguments(const CommandSpec& spec, Payload payload, const PathCheck& check);

}  // namespace zarn::app::dispatch
