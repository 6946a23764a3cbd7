#pragma once

#include <string>
#include <string_view>

namespace zarn::platform::process {

// What the system appends to a program's name: nothing on Linux (".exe" on Windows).
inline constexpr std::string_view k_executable_suffix = "";

// The file name of a program: "arduino-cli", "esptool".
inline std::string executable_name(std::string_view stem) {
    return std::string(stem) + std::string(k_executable_suffix);
}

}  // namespace zarn::platform::process
