#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "app/shell/command_handler.hpp"
#include "app/shell/permissions.hpp"
#include "base/json/value.hpp"

namespace zarn::app::shell {

// The places the served picker offers as shortcuts: the existing ones of `folders`,
// links resolved, without repeats, in the given order.
std::vector<std::filesystem::path> browse_roots(std::span<const std::filesystem::path> folders);

// One folder for the served picker (browser mode has no native dialog). Like the
// native dialog it reaches every folder the user can read: `args.path` (absolute; default: the
// first root) must be, links followed, an existing folder ("no such folder: " when nothing is
// there, "not a folder: " when something else is); a path with ".." or a control character is
// refused. The answer:
//   {path, parent (null at "/"), roots, entries: [{name, isDirectory}]}
// with folders first, then by name. Entries are folders and regular files (links followed) whose
// names carry no control character; hidden ones (leading ".") and special files are left out, as
// the native dialog does.
CommandResult browse_folder(const json::Value& args, std::span<const std::filesystem::path> roots);

// What a pick takes: an existing regular file, an existing folder, or a place to save at.
enum class PickKind { file, folder, save };

// A path the user chose in the served picker, taken as the native dialog's answer would be: `path`
// (absolute) as an existing regular file, an existing folder, or a plain file name in an existing
// folder to save at (when the file exists, a regular one), under the rules of `browse_folder`, links
// resolved, and never in one of the system's own trees (the picker lists them; a pick there is refused).
std::expected<PickedPath, std::string> pick_in_browser(const std::string& path, PickKind kind);

}  // namespace zarn::app::shell
