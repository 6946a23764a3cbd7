#pragma once

#include <string_view>

#include "app/projects/document/project_document.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects {

// A Mixly ".mix" project as a loaded project: its first <xml> workspace element, the FQBN its board
// attribute names and its <config> options. Nothing in the text is resolved or expanded.
Result<LoadedProject> import_mix_project(std::string_view text, std::string_view name);

// The FQBN of a Mixly board name.
std::string mix_board_fqbn(std::string_view board_name);

}  // namespace zarn::app::projects
