#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace zarn::app::shell {

// The permission sets of the page's shell facilities. Named commands are not governed here.

// The two windows that receive any permission, matched by exact label.
inline constexpr std::string_view k_main_window = "main";
inline constexpr std::string_view k_console_window = "zarn-console-window";

bool is_app_window(std::string_view label);

// True when the window may call this facility operation. Anything not listed is refused,
// for every window alike; labels other than the two windows are refused everything.
bool operation_allowed(std::string_view window, std::string_view facility, std::string_view op);

// True when the opener may open this URL: "mailto:*", "tel:*", "http://*" or "https://*".
bool opener_url_allowed(std::string_view url);

// What a page operation does at a path it names: a write (a file written, created, renamed or removed,
// a folder made) is held to a narrower scope than a read.
enum class PathUse { read, write };

// A path the user picked in a dialog. A picked folder brings what is below it too.
struct PickedPath {
    std::filesystem::path path;
    enum class Kind { file, folder } kind = Kind::file;
};

// True when the file facility may touch `path`: an absolute, lexically normal path that is one of
// the scope folders or below one, or a path the user picked. Callers resolve links first.
bool path_in_scope(const std::filesystem::path& path, std::span<const std::filesystem::path> scope_folders,
                   std::span<const PickedPath> picked);

}  // namespace zarn::app::shell
