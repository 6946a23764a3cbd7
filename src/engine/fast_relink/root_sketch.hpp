#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

// Guards on files outside the compilation database: the project's root sketch, and the flash_args
// file an ESP32 recipe writes with a chain of echo commands.
namespace zarn::engine::fast_relink {

// The canonical path of "<project>/<project name>.ino" once it is proven an ordinary file (no link)
// directly in the project folder holding exactly `requested` (no line-end normalisation).
Result<std::filesystem::path> check_fast_relink_root_sketch(const std::filesystem::path& project_dir,
                                                            std::string_view requested);

// The project folder's last name followed by ".ino".
Result<std::string> root_sketch_file_name(const std::filesystem::path& project_dir);

struct EchoRedirect {
    std::string text;
    std::string target;

    friend bool operator==(const EchoRedirect&, const EchoRedirect&) = default;
};

// "echo TEXT > TARGET" or ">>" (quotes protect '>'; a quoted target may hold blanks); none otherwise.
std::optional<EchoRedirect> parse_echo_redirect(std::string_view part);

// Writes the flash_args file a recipe of "&&"-joined echo redirects would write, when every echo goes
// into `expected`; none (nothing written) when the recipe has another form, so the caller runs it.
Result<std::optional<std::filesystem::path>> parse_flash_args_recipe_target(
    std::string_view recipe, const std::filesystem::path& expected);

}  // namespace zarn::engine::fast_relink
