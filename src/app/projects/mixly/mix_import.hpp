#pragma once

#include <optional>
#include <string_view>

#include "app/projects/document/project_document.hpp"
#include "base/error/error.hpp"

namespace zarn::app::projects {

// A Mixly ".mix" project as a loaded project: its first <xml> workspace element, the FQBN its board
// attribute names and its <config> options. Nothing in the text is resolved or expanded.
Result<LoadedProject> import_mix_project(std::string_view text, std::string_view name);

// The first `<xml` tag at a word end (any letter case) up to the next "</xml>", inclusive: what the
// pattern "(?is)<xml\b[\s\S]*?</xml>" finds, in one pass however many tags are left open.
std::optional<std::string_view> find_xml_workspace(std::string_view text);

// The FQBN of a Mixly board name.
std::string mix_board_fqbn(std::string_view board_name);

}  // namespace zarn::app::projects
