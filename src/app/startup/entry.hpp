#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zarn::app::startup {

// What the process does, decided from its arguments before anything of the application exists.
enum class EntryMode { application, prebuild_restore_helper };

// `arguments` without the program path. Only a first argument equal to the restore flag selects the
// helper.
EntryMode decide_entry(std::span<const std::string> arguments);

// The helper's one message for the arguments after the flag: a complaint about their number, or the
// summary of the restore that one manifest path asks for.
std::string run_prebuild_restore_helper(std::span<const std::string> helper_arguments);

// A helper message as written: cut to at most 4096 bytes without splitting a UTF-8 character, then "\n".
std::string helper_message_line(std::string_view text);

}  // namespace zarn::app::startup
