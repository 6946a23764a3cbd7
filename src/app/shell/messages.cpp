#include "app/shell/messages.hpp"

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace zarn::app::shell {

namespace {

// The numeric "id" of an object that is well-formed JSON but cannot be read whole (nested beyond the
// reader's limit, or with invalid UTF-8 in a string), so that its call can still be answered. The
// other members are skipped without a nesting limit; null when there is no such id.
json::Value readable_id(std::string_view text) {
    json::Reader reader(text);
    if (reader.peek_non_whitespace() != '{') {
        return nullptr;
    }
    reader.eat();
    json::Value id;
    bool first = true;
    for (;;) {
        const auto key = reader.next_key(first);
        if (!key) {
            return nullptr;
        }
        if (!*key) {
            break;
        }
        const bool is_id = **key == "id";
        if (!reader.parse_colon()) {
            return nullptr;
        }
        if (is_id) {
            auto value = reader.parse_value();
            if (!value) {
                return nullptr;
            }
            id = std::move(*value);
        } else if (!reader.ignore_value()) {
            return nullptr;
        }
    }
    if (!reader.end_object() || !reader.end_document() || id.kind() != json::Kind::u64) {
        return nullptr;
    }
    return id;
}

}  // namespace

json::Value leading_id(std::string_view start) {
    json::Reader reader(start);
    if (reader.peek_non_whitespace() != '{') {
        return nullptr;
    }
    reader.eat();
    bool first = true;
    for (;;) {
        const auto key = reader.next_key(first);
        if (!key || !*key) {
            return nullptr;
        }
        const bool is_id = **key == "id";
        if (!reader.parse_colon()) {
            return nullptr;
        }
        if (is_id) {
            // The id must end before the start does, or its last digits may be missing.
            auto value = reader.parse_value();
            const auto next = reader.peek_non_whitespace();
            const bool whole = next == ',' || next == '}';
            return value && whole && value->kind() == json::Kind::u64 ? std::move(*value) : json::Value();
        }
        if (!reader.ignore_value()) {
            return nullptr;
        }
    }
}

std::size_t message_value_budget(std::size_t message_bytes) {
    constexpr std::size_t k_structure_bytes = 16u * 1024 * 1024;
    return message_bytes + k_structure_bytes;
}

IncomingMessage parse_incoming(std::string_view text) {
    json::Reader reader(text, json::Utf8Check::strings_taken);
    reader.limit_value_bytes(message_value_budget(text.size()));
    auto parsed = reader.parse_value();
    if (!parsed && parsed.error().message == json::k_value_budget_exceeded) {
        return BadMessage{readable_id(text), "The message holds more values than any command takes"};
    }
    if (!parsed || !reader.end_document()) {
        return BadMessage{readable_id(text), "The message is not valid JSON"};
    }
    if (parsed->kind() != json::Kind::object) {
        return BadMessage{nullptr, "The message is not a JSON object"};
    }
    json::Object& object = parsed->as_object();
    const json::Value* id = object.find("id");
    if (id == nullptr || id->kind() != json::Kind::u64) {
        return BadMessage{nullptr, "The message has no numeric id"};
    }
    json::Value args = json::Object{};
    if (json::Value* given = object.find("args"); given != nullptr && !given->is_null()) {
        if (given->kind() != json::Kind::object) {
            return BadMessage{*id, "The message's args are not an object"};
        }
        // Moved, not copied: the arguments may be most of a large message.
        args = std::move(*given);
    }
    if (const std::string* cmd = json::find_string(object, "cmd"); cmd != nullptr) {
        return CommandMessage{*id, *cmd, std::move(args)};
    }
    const std::string* facility = json::find_string(object, "facility");
    const std::string* op = json::find_string(object, "op");
    if (facility != nullptr && op != nullptr) {
        return FacilityMessage{*id, *facility, *op, std::move(args)};
    }
    return BadMessage{*id, "The message names neither a command nor a facility operation"};
}

std::string answer_text(const json::Value& id, const CommandResult& result) {
    // Written from the members where they are: a result may be most of a large message.
    const json::Value ok(result.has_value());
    const json::MemberRef members[] = {
        {"id", &id}, {"ok", &ok}, {result ? "result" : "error", result ? &*result : &result.error()}};
    return json::write_object(members);
}

std::string event_text(std::string_view event, const json::Value& payload) {
    json::Object message;
    message.set("event", event);
    message.set("payload", payload);
    return json::write(json::Value(std::move(message)));
}

}  // namespace zarn::app::shell
