#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::path_text {

// Overloads that take a path accept exactly `std::filesystem::path`, so that a `std::string` or a
// literal picks the text overload instead of being ambiguous.
template <class T>
concept ExactPath = std::same_as<T, std::filesystem::path>;

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// The text with every backslash turned into a slash; nothing else changes (no case folding).
std::string to_forward_slash_path(std::string_view text);
// The same for a path's text form.
template <ExactPath Path>
std::string to_forward_slash_path(const Path& path) {
    return to_forward_slash_path(std::string_view(path_to_text(path)));
}

// Display form without a Windows verbatim prefix: "\\?\UNC\server\share" becomes
// "\\server\share", "\\?\C:\x" becomes "C:\x"; any other text is returned unchanged.
std::string strip_verbatim_path_prefix(std::string_view text);
template <ExactPath Path>
std::filesystem::path strip_verbatim_path_prefix(const Path& path) {
    return strip_verbatim_path_prefix(std::string_view(path_to_text(path)));
}

// The components of `path` after those of `root`, compared component by component (a trailing
// separator of the root counts for nothing); none when `path` is neither `root` nor below it.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& root);

// True when `path` is `root` or lies below it, compared component by component.
bool is_same_or_below(const std::filesystem::path& path, const std::filesystem::path& root);

// Match keys of a header's path or name, compared as the compiler opens files: the trimmed text with
// slashes for backslashes, then its trimmed final segment when that is non-empty and differs. Letter
// case is kept, as a Linux file system keeps it: "EEPROM.h" is not "eeprom.h". An empty or blank text
// gives no keys.
std::vector<std::string> path_match_keys(std::string_view text);

// The quoted form of a path in log lines: backslashes and double quotes escaped, "\n", "\r",
// "\t" for those controls, "\u{hex}" for other unprintable characters, everything else as is.
std::string quoted_path_text(const std::filesystem::path& path);

// True when every name of a "/"-separated path is one that build tools take as a file name: no quote,
// no control character, none starting with "-" or "@" (an option or a response file).
bool is_tool_safe_path(std::string_view path);

// The final name of a directory entry; none when it is not valid UTF-8 or the path has none.
std::optional<std::string> entry_name(const std::filesystem::path& path);

// True when the forward-slash form of the path is not in `seen` (any set of texts).
template <class TextSet>
bool path_not_yet_seen(const std::filesystem::path& path, const TextSet& seen) {
    return !seen.contains(to_forward_slash_path(path));
}

// The target of a line's last " -> ", trimmed and in forward-slash form; none without an arrow.
std::optional<std::string> arrow_target(std::string_view line);

}  // namespace zarn::path_text
