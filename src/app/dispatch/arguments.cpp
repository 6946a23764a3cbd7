#include "app/dispatch/arguments.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "app/dispatch/ipc_records.hpp"
#include "base/json/codec.hpp"
#include "base/path_text/file_url.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/fd.hpp"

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

// The keys that name files, folders or devices, in every command's arguments and in the records they
// carry, with the ids and names that become file or folder names.
constexpr std::array<std::string_view, 18> k_path_keys{
    "path",        "paths",       "targetPath",   "sourcePath", "projectPath", "buildPath",
    "packagePath", "destination", "target",       "outputPath", "archivePath", "port",
    "newName",     "draftId",     "checkpointId", "extId",      "templateId",  "packageId"};

bool names_path(std::string_view key) {
    return std::ranges::find(k_path_keys, key) != k_path_keys.end();
}

// Whether a text under `key` is an address the command fetches or opens ("url", "indexUrl", ...): a
// file: URL there names a file. Elsewhere a text that starts so is a name of the page's own (a chat's
// project key is "file:<path>") and stays as written.
bool names_address(std::string_view key) {
    return key == "url" || key.ends_with("Url") || key.ends_with("Urls");
}

// The key of the first path at or below `value` (found under `key`) that holds a NUL. The elements
// of a list under a path key are paths; the members of an object are judged by their own keys.
std::optional<std::string_view> nul_path_below(std::string_view key, const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::string:
            return names_path(key) && value.as_string().find('\0') != std::string::npos ? std::optional(key)
                                                                                        : std::nullopt;
        case json::Kind::array:
            for (const json::Value& element : value.as_array()) {
                if (auto found = nul_path_below(key, element)) {
                    return found;
                }
            }
            return std::nullopt;
        case json::Kind::object:
            for (const json::Member& member : value.as_object()) {
                if (auto found = nul_path_below(member.key, member.value)) {
                    return found;
                }
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// The system reads a path only up to its first NUL, so a path holding one would be checked as one path
// and used as another. Checked after the kind, before any command sees the path, also where a record
// argument carries it: `value` is a record's members by name.
json::ReadResult<void> check_no_nul_in_path(std::string_view key, const json::Value& value) {
    const std::optional<std::string_view> found = nul_path_below(key, value);
    if (!found) {
        return {};
    }
    if (*found == key) {
        return std::unexpected(json::ReadError{std::string(platform::fs::k_nul_in_path_text)});
    }
    return std::unexpected(
        json::ReadError{fmt::format("member `{}`: {}", *found, platform::fs::k_nul_in_path_text)});
}

bool is_record(const Param& param) {
    return param.kind == ArgKind::record || param.kind == ArgKind::record_list;
}

json::ReadResult<void> check_kind(const Param& param, const json::Value& value) {
    switch (param.kind) {
        case ArgKind::text:
        case ArgKind::path:
            return check_reads_as<std::string>(value);
        case ArgKind::boolean:
            return check_reads_as<bool>(value);
        case ArgKind::u32:
            return check_reads_as<std::uint32_t>(value);
        case ArgKind::u64:
            return check_reads_as<std::uint64_t>(value);
        case ArgKind::text_list:
        case ArgKind::path_list:
            return check_reads_as<std::vector<std::string>>(value);
        case ArgKind::byte_list:
            return check_reads_as<std::vector<std::uint8_t>>(value);
        case ArgKind::text_map:
            return check_reads_as<std::map<std::string, std::string>>(value);
        case ArgKind::any:
        case ArgKind::record:
        case ArgKind::record_list:
            return {};
    }
    return {};
}

// A plain argument is checked against its kind and passed on as it came; a record is decoded here, once,
// and passed on decoded beside the value it came as.
// `named` receives a record's named form (its members by key), for its path member to be judged.
json::ReadResult<void> decode_argument(const Param& param, json::Value& value, Arguments& arguments,
                                       json::Value& named) {
    if (!is_record(param)) {
        ZARN_TRY(check_kind(param, value));
        ZARN_TRY(check_no_nul_in_path(param.key, value));
        arguments.set(param.key, std::move(value));
        return {};
    }
    DecodedRecord decoded = ZARN_TRY(
        decode_record_argument(param.type_name, with_sorted_keys(value), param.kind == ArgKind::record_list));
    ZARN_TRY(check_no_nul_in_path(param.key, decoded.named));
    named = std::move(decoded.named);
    arguments.set_record(param.key, std::move(decoded.record));
    arguments.set(param.key, std::move(value));
    return {};
}

// Puts the path the check resolved in place of a path argument's text, or gives the refusal. An empty
// text names no file.
std::expected<void, std::string> check_path(json::Value& path, shell::PathUse use, const PathCheck& check) {
    if (path.kind() != json::Kind::string || path.as_string().empty()) {
        return {};
    }
    path = json::Value(ZARN_TRY(check(path.as_string(), use)));
    return {};
}

// An address is judged as the bodies use it, its blanks trimmed, and handed on so: a blank before
// "file:" would otherwise pass as no file: URL and name a local file once a body trims it. A text that
// is a file: URL names a file as a path does: it becomes the URL of the path the check resolved, or
// gives the refusal. One that names no local path is judged by its own text, which no scope holds. Any
// other text stays as it is, uncopied.
std::expected<void, std::string> check_file_url(json::Value& text, const PathCheck& check) {
    if (text.kind() != json::Kind::string) {
        return {};
    }
    if (const std::string_view trimmed = text::trim_white_space(text.as_string());
        trimmed.size() != text.as_string().size()) {
        text = json::Value(std::string(trimmed));
    }
    if (!path_text::is_file_url(text.as_string())) {
        return {};
    }
    const std::optional<std::string> path = path_text::file_url_path(text.as_string());
    const std::string resolved = ZARN_TRY(check(path.value_or(text.as_string()), shell::PathUse::read));
    text = json::Value(path_text::file_url(resolved));
    return {};
}

// Judges the path members of one record in its named form and puts what the check resolved in their
// place; true when any of them changed.
std::expected<bool, std::string> check_path_members(const Param& param, json::Value& record, const PathCheck& check) {
    bool resolved = false;
    for (const PathMember& path_member : param.path_members) {
        json::Value* member = record.kind() == json::Kind::object ? record.as_object().find(path_member.key) : nullptr;
        if (member == nullptr) {
            continue;
        }
        const json::Value given = *member;
        ZARN_TRY(check_path(*member, path_member.use, check));
        resolved = resolved || *member != given;
    }
    return resolved;
}

// Judges the paths of one decoded argument and puts what the check resolved in their place: a path, each
// element of a path list, the path members of a record or of each record of a list (read again from
// their named form) and every file: URL among the addresses. `named` is a record's named form.
std::expected<void, std::string> check_paths(const Param& param, Arguments& arguments, json::Value& value,
                                             json::Value& named, const PathCheck& check) {
    switch (param.kind) {
        case ArgKind::path:
            return check_path(value, param.use, check);
        case ArgKind::path_list:
            for (json::Value& path : value.as_array()) {
                ZARN_TRY(check_path(path, param.use, check));
            }
            return {};
        case ArgKind::text:
            return names_address(param.key) ? check_file_url(value, check) : std::expected<void, std::string>{};
        case ArgKind::text_list:
            if (!names_address(param.key)) {
                return {};
            }
            for (json::Value& text : value.as_array()) {
                ZARN_TRY(check_file_url(text, check));
            }
            return {};
        case ArgKind::record:
        case ArgKind::record_list: {
            bool resolved = false;
            const bool list = param.kind == ArgKind::record_list;
            if (list) {
                for (json::Value& element : named.as_array()) {
                    resolved = ZARN_TRY(check_path_members(param, element, check)) || resolved;
                }
            } else {
                resolved = ZARN_TRY(check_path_members(param, named, check));
            }
            if (!resolved) {
                return {};
            }
            auto decoded = decode_record_argument(param.type_name, named, list);
            if (!decoded) {
                return std::unexpected(decoded.error().text());
            }
            arguments.set_record(param.key, std::move(decoded->record));
            value = std::move(decoded->named);
            return {};
        }
        default:
            return {};
    }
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

Result<Arguments> decode_arguments(const CommandSpec& spec, Payload payload, const PathCheck& check) {
    Arguments arguments;
    std::vector<json::Value> named(spec.params.size());
    auto* object_value = std::get_if<json::Value>(&payload);
    json::Object* object =
        object_value && object_value->kind() == json::Kind::object ? &object_value->as_object() : nullptr;
    for (std::size_t index = 0; index < spec.params.size(); ++index) {
        const Param& param = spec.params[index];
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
        if (auto ok = decode_argument(param, *value, arguments, named[index]); !ok) {
            return fail(argument_error_text(spec.name, param.key, ok.error().text()));
        }
    }
    // What the page may name is judged once the call is well formed: a malformed call says so first.
    for (std::size_t index = 0; index < spec.params.size(); ++index) {
        const Param& param = spec.params[index];
        json::Value* value = param.source == ParamSource::payload ? arguments.find(param.key) : nullptr;
        if (value == nullptr) {
            continue;
        }
        if (auto checked = check_paths(param, arguments, *value, named[index], check); !checked) {
            return fail(std::move(checked.error()));
        }
    }
    return arguments;
}

}  // namespace zarn::app::dispatch
