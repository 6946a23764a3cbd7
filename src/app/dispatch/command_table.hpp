#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "app/shell/permissions.hpp"

namespace zarn::app::dispatch {

// How a parameter is filled: from the payload by its key, or by the shell (never an argument error).
enum class ParamSource { payload, app, window, state, cancel_state, upload_state };

// The value kinds of payload arguments.
enum class ArgKind {
    text,
    boolean,
    u32,
    u64,
    text_list,
    path,       // a text naming a file or folder the page hands the core: held to the page's scope
    path_list,  // a list of such texts
    byte_list,
    text_map,     // an object whose members all hold texts
    any,          // any JSON value, passed on unchanged
    record,       // a named record, object or positional array form
    record_list,  // a list of a named record
};

enum class Need { required, optional };

// A member of a record argument that names a file or folder the page hands the core, and what the
// command does there.
struct PathMember {
    std::string_view key;
    shell::PathUse use = shell::PathUse::read;
};

struct Param {
    std::string_view key;
    ParamSource source = ParamSource::payload;
    ArgKind kind = ArgKind::text;
    Need need = Need::required;
    // The record's name for record kinds, the managed state's type for injected states.
    std::string_view type_name = {};
    // For a record: its members that name a file or folder, held to the page's scope.
    std::vector<PathMember> path_members = {};
    // For a path or a list of them: what the command does there; a write is held to the page's writable
    // scope.
    shell::PathUse use = shell::PathUse::read;
};

enum class DispatchClass { event_loop, task };

// The shape of a successful answer.
enum class ResultForm {
    null,
    text,
    json_text,  // a string holding a JSON document the page parses
    json_value,
    boolean,
    unsigned_integer,
    record,
    record_list,
    text_list,
    entry_list,  // a list of [label, path, exists] arrays
    null_or_record,
    null_or_text_list,
    never,  // the command always rejects
};

// How a failure reaches the page: a text, or a record written as a JSON object.
enum class FailureForm { text, record };

struct CommandSpec {
    std::string_view name;
    DispatchClass dispatch_class;
    std::vector<Param> params;  // in declaration order
    ResultForm result;
    FailureForm failure = FailureForm::text;
};

// Lengths of the shortest and the longest command name, in bytes.
inline constexpr std::size_t k_shortest_command_name = 5;
inline constexpr std::size_t k_longest_command_name = 47;

// The whole command contract with the page, in table order.
std::span<const CommandSpec> command_table();

// The command of exactly this name (bytes, case-sensitive); names outside the length range are
// refused before any comparison.
const CommandSpec* find_command(std::string_view name);

}  // namespace zarn::app::dispatch
