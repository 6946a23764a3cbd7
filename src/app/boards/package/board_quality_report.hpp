#pragma once

#include <filesystem>

#include "app/records/package_quality.hpp"
#include "base/json/value.hpp"

namespace zarn::app::boards::package {

// The quality gate's verdict on a board package folder before it is installed: board.json, its
// artwork, pins, core requirement, menus, validation contract and bundled libraries, the licence and
// the content identity. Never fails: every problem is a finding. Reads only.
records::PackageQualityReport build_board_quality_report(const std::filesystem::path& package_root);

// The pin catalogue findings of a board.json object, appended to `report`.
void check_board_pin_catalog(const json::Object& manifest, records::PackageQualityReport& report);

// The first member name anywhere in `value` that could carry a command ("env", "shell", ...,
// ASCII case ignored), depth first with object members in name order; none when there is none.
std::optional<std::string> find_command_like_key(const json::Value& value);

}  // namespace zarn::app::boards::package
