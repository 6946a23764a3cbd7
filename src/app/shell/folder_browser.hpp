#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "app/shell/command_handler.hpp"
#include "app/shell/permissions.hpp"
#include "base/json/value.hpp"

namespace zarn::app::shell {

// The places the page's own folder browser offers as shortcuts: the existing ones of `folders`,
// links resolved, without repeats, in the given order.
std::vector<std::filesystem::path> browse_roots(std::span<const std::filesystem::path> folders);

// One folder for the page's own folder browser (browser mode has no native dialog). Like the
// native dialog it reaches every folder the user can read: `args.path` (absolute; default: the
// first root) must be, links followed, an existing folder ("no such folder: " when nothing is
// there, "not a folder: " when something else is); a path with ".." or a control character is
// refused. The answer:
//   {path, parent (null at "/"), roots, entries: [{name, isDirectory}]}
// with folders first, then by name. Entries are folders and regular files (links followed) whose
// names carry no control character; hidden ones (leading ".") and special files are left out, as
// the native dialog does.
CommandResult browse_folder(const json::Value& args, std::span<const std::filesystem::path> roots);

// A path the user chose in the page's own folder browser, taken as the native dialog's answer would be:
// `args.path` (absolute) with `args.kind` "file" (an existing regular file), "folder" (an existing
// folder) or "save" (a plain file name in an existing folder; when the file exists, a regular one),
// under the rules of `browse_folder`, links resolved, and never in one of the system's own trees (the
// browser lists them; a pick there is refused). Only what is picked joins the page's scope.
std::expected<PickedPath, json::Value> pick_in_browser(const json::Value& args);

}  // namespace zarn::app::shell
