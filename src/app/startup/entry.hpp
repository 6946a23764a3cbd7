#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn::app::startup {

inline constexpr std::string_view k_prebuild_restore_switch = "--zarn-prebuild-restore";

// What the process does, decided from its arguments before anything of the application exists.
enum class EntryMode { application, prebuild_restore_helper };

struct EntryDecision {
    EntryMode mode = EntryMode::application;
    // The helper's one message to standard error.
    std::string helper_message{};
};

// `arguments` without the program path. Only a first argument equal to the switch selects the helper.
EntryDecision decide_entry(std::span<const std::string> arguments);

// A helper message as written: cut to at most 4096 bytes without splitting a UTF-8 character, then "\n".
std::string helper_message_line(std::string_view text);

}  // namespace zarn::app::startup
