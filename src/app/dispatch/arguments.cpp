#include "app/dispatch/arguments.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "app/dispatch/ipc_records.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::dispatch {
namespace {

// The shell hands record readers objects whose keys are in ascending byte order, whatever order
// the page wrote them in; the first failing member a reader reports depends on that.
json::Value with_sorted_keys(const json::Value& value) {
    if (value.kind() == json::Kind::array) {
        json::Array elements;
        elements.reserve(value.as_array().size());
        for (const json::Value& element : value.as_array()) {
            elements.push_back(with_sorted_keys(element));
        }
        return json::Value{std::move(elements)};
    }
    if (value.kind() != json::Kind::object) {
        return value;
    }
    std::vector<const json::Member*> members;
    for (const json::Member& member : value.as_object()) {
        members.push_back(&member);
    }
    std::sort(members.begin(), members.end(),
              [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    json::Object sorted;
    for (const json::Member* member : members) {
        sorted.set(member->key, with_sorted_keys(member->value));
    }
    return json::Value{std::move(sorted)};
}

// The payload keys that name files or folders, in every command of the contract.
constexpr std::array<std::string_view, 9> k_path_keys{"path",        "paths",       "targetPath",
                                                      "sourcePath",  "projectPath", "buildPath",
                                                      "packagePath", "destination", "target"};

// The system reads a path only up to its first NUL, so a path holding one would be checked as one path
// and used as another. Checked after the kind, before any command sees the path.
json::ReadResult<void> check_no_nul_in_path(const Param& param, const json::Value& value) {
    if (std::ranges::find(k_path_keys, param.key) == k_path_keys.end()) {
        return {};
    }
    const auto holds_nul = [](const json::Value& text) {
        return text.kind() == json::Kind::string && text.as_string().find('\0') != std::string::npos;
    };
    const bool refused = value.kind() == json::Kind::array ? std::ranges::any_of(value.as_array(), holds_nul)
                                                           : holds_nul(value);
    if (refused) {
        return std::unexpected(json::ReadError{"a path must not contain a NUL character"});
    }
    return {};
}

json::ReadResult<void> check_kind(const Param& param, const json::Value& value) {
    switch (param.kind) {
        case ArgKind::text:
            return check_reads_as<std::string>(value);
        case ArgKind::boolean:
            return check_reads_as<bool>(value);
        case ArgKind::u32:
            return check_reads_as<std::uint32_t>(value);
        case ArgKind::u64:
            return check_reads_as<std::uint64_t>(value);
        case ArgKind::text_list:
            return check_reads_as<std::vector<std::string>>(value);
        case ArgKind::byte_list:
            return check_reads_as<std::vector<std::uint8_t>>(value);
        case ArgKind::text_map:
            return check_reads_as<std::map<std::string, std::string>>(value);
        case ArgKind::any:
            return {};
        case ArgKind::record:
            return check_record_argument(param.type_name, with_sorted_keys(value));
        case ArgKind::record_list:
            return check_record_list_argument(param.type_name, with_sorted_keys(value));
    }
    return {};
}

}  // namespace

const std::string& Arguments::text(std::string_view key) const {
    return find(key)->as_string();
}

bool Arguments::flag(std::string_view key) const {
    return find(key)->as_bool();
}

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

Result<Arguments> decode_arguments(const CommandSpec& spec, Payload payload) {
    Arguments arguments;
    auto* object_value = std::get_if<json::Value>(&payload);
    json::Object* object =
        object_value && object_value->kind() == json::Kind::object ? &object_value->as_object() : nullptr;
    for (const Param& param : spec.params) {
        if (param.source != ParamSource::payload) {
            continue;
        }
        if (!object_value) {
            return fail(argument_error_text(
                spec.name, param.key,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            spec.name, param.key)));
        }
        json::Value* value = object ? object->find(param.key) : nullptr;
        if (param.need == Need::optional && (!value || value->is_null())) {
            continue;
        }
        if (!value) {
            return fail(
                argument_error_text(spec.name, param.key,
                                    fmt::format("command {} missing required key {}", spec.name, param.key)));
        }
        if (auto ok = check_kind(param, *value); !ok) {
            return fail(argument_error_text(spec.name, param.key, ok.error().text()));
        }
        if (auto ok = check_no_nul_in_path(param, *value); !ok) {
            return fail(argument_error_text(spec.name, param.key, ok.error().text()));
        }
        arguments.set(param.key, std::move(*value));
    }
    return arguments;
}

}  // namespace zarn::app::dispatch
