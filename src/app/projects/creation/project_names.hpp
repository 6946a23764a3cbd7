#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::projects {

// The name when it can be a project's file name on every platform (no separators, no trailing dot,
// no reserved device name, at most 128 characters); else the reason.
Result<std::string> validate_project_name(std::string_view name);

// True when `folder` holds `stem`.dovrel, `stem`.zarn or `stem` itself (links followed). An empty folder
// `stem` (what deleting a folder project's document leaves) does not take the name: it holds nothing to lose.
bool is_project_name_taken(const std::filesystem::path& folder, std::string_view stem);

// True for a folder, not a link to one, with nothing in it.
bool is_empty_real_folder(const std::filesystem::path& path);

// True when both paths name one file: equal component by component, or equal once resolved.
bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True for a character no file name may hold on every platform: controls (U+0000-U+001F, U+007F-U+009F)
// and " * / : < > ? \ |. Invalid UTF-8 counts as unsafe.
bool has_unsafe_file_name_character(std::string_view name);

// True when the part before the first "." is CON, PRN, AUX, NUL, COM1-9 or LPT1-9 in any ASCII case.
bool is_reserved_device_name(std::string_view name);

}  // namespace zarn::app::projects
