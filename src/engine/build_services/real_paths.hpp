#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Strict path questions for build evidence: links are never followed into, and every answer that
// names a path names its canonical form. Failures read as "nothing".
namespace zarn::engine::build_services {

// The canonical path of a folder that is itself no link.
std::optional<std::filesystem::path> canonical_real_directory(const std::filesystem::path& path);

// `canonical_real_directory`, and only when its text is valid UTF-8.
std::optional<std::filesystem::path> canonicalize_real_dir_utf8(const std::filesystem::path& path);

// A working-folder text (trimmed, then unquoted) as a real folder: empty means `base`, a relative
// text lies below `base`.
std::optional<std::filesystem::path> resolve_relative_to_base(std::string_view text,
                                                              const std::filesystem::path& base);

// The canonical path of an ordinary file (itself no link or folder) strictly inside `base`, which
// must be canonical.
std::optional<std::filesystem::path> canonicalize_contained_file(const std::filesystem::path& base,
                                                                 const std::filesystem::path& path);

// The canonical path of an ordinary file that is itself no link or folder.
std::optional<std::filesystem::path> existing_ordinary_path(const std::filesystem::path& path);

// True when `path` is `root` or lies below it, comparing whole components.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The library folder a file belongs to: walking up from the file's folder, the first one holding
// library.properties or library.json, else the deepest one placed directly in a folder named
// "libraries" or "zarn_shim_libs" (ASCII case ignored).
std::optional<std::filesystem::path> find_library_root(const std::filesystem::path& path);

}  // namespace zarn::engine::build_services
