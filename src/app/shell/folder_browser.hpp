#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "app/shell/command_handler.hpp"
#include "app/shell/permissions.hpp"
#include "base/json/value.hpp"

namespace zarn::app::shell {

// The folders the page's own folder browser may show: the existing ones of `folders`, links
// resolved, without repeats, in the given order.
std::vector<std::filesystem::path> browse_roots(std::span<const std::filesystem::path> folders);

// One folder for the page's own folder browser (browser mode has no native dialog).
// `args.path` (absolute; default: the first root) must be, links followed, a folder at or below
// one of `roots`; a path with ".." or a control character is refused. The answer:
//   {path, parent (null at a root), roots, entries: [{name, isDirectory}]}
// with folders first, then by name. Entries are folders and regular files whose names carry no
// control character and whose links stay within the roots; hidden ones (leading ".") are left out,
// as the native dialog does.
CommandResult browse_folder(const json::Value& args, std::span<const std::filesystem::path> roots);

// A path the user chose in the page's own folder browser, taken as the native dialog's answer would be:
// `args.path` (absolute) with `args.kind` "file" (an existing regular file), "folder" (an existing
// folder) or "save" (a plain file name in an existing folder; when the file exists, a regular one),
// each within `roots` under the rules of `browse_folder`, links resolved.
std::expected<PickedPath, json::Value> pick_in_browser(const json::Value& args,
                                                       std::span<const std::filesystem::path> roots);

}  // namespace zarn::app::shell
