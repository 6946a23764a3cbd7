/*
 * Answers strict questions about folders and files with canonical paths. The entry itself is
 * examined first, because canonicalising resolves links and would hide that the path was one; the
 * result is then examined again, so an entry that vanished in between is not reported. The lookups
 * answer with an empty optional, while the check of path parts returns an error text.
 */
#include "engine/build_services/real_paths.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/file_identity.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

fs::file_type own_type(const fs::path& path) {
    namespace disk = platform::fs::disk;
    // An entry that cannot be looked at, absent ones included, has no type.
    switch (disk::kind(path, disk::Links::own)) {
        case disk::Kind::missing: return fs::file_type::none;
        case disk::Kind::file: return fs::file_type::regular;
        case disk::Kind::folder: return fs::file_type::directory;
        case disk::Kind::link: return fs::file_type::symlink;
        case disk::Kind::special: return fs::file_type::unknown;
    }
    return fs::file_type::none;
}

std::optional<fs::path> canonical_real_directory(const fs::path& path) {
    if (own_type(path) != fs::file_type::directory) {
        return std::nullopt;
    }
    std::optional<fs::path> result = canonical_path(path);
    if (!result || !platform::fs::disk::is_folder(*result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<fs::path> resolve_relative_to_base(std::string_view raw, const fs::path& base) {
    // The order matters: white space goes first, then double quotes, then single ones. A single
    // quote within double quotes and spaces is thus stripped to nothing and means the base.
    const std::string_view stripped =
        text::trim_byte(text::trim_byte(text::trim_white_space(raw), '"'), '\'');
    if (stripped.empty()) {
        // The base gets the same check as a named folder, so a base that is a link or missing
        // yields nothing.
        return canonical_real_directory(base);
    }
    const fs::path path{std::string(stripped)};
    return canonical_real_directory(path.is_absolute() ? path : base / path);
}

std::optional<fs::path> existing_ordinary_path(const fs::path& path) {
    const fs::file_type type = own_type(path);
    // A special entry passes this test and is left to the file check on the canonical path.
    if (type == fs::file_type::none || type == fs::file_type::not_found || type == fs::file_type::directory ||
        type == fs::file_type::symlink) {
        return std::nullopt;
    }
    std::optional<fs::path> result = canonical_path(path);
    if (!result || !platform::fs::disk::is_file(*result)) {
        return std::nullopt;
    }
    return result;
}

Result<fs::path> require_path_parts(const fs::path& path, std::string_view label) {
    if (!path.is_absolute()) {
        return fail("{} must be an absolute path: {}", label, path_text::path_to_text(path));
    }
    // The root has a parent path, namely itself, so only the second comparison catches it.
    if (!path.has_parent_path() || path.parent_path() == path) {
        return fail("{} has no parent: {}", label, path_text::path_to_text(path));
    }
    std::error_code error;
    // Only the parent is canonicalised, since the file may not exist yet; a link at the final name
    // therefore stays unresolved.
    const fs::path parent = fs::canonical(path.parent_path(), error);
    if (error) {
        return fail_with_cause(
            fmt::format("{} parent does not exist: {}", label, path_text::path_to_text(path)),
            Error{error.message()});
    }
    const fs::path name = path.filename();
    // A path ending in a slash has an empty file name, and a dot name would refer to a folder
    // instead of an entry in the parent.
    if (name.empty() || name == "." || name == "..") {
        return fail("{} has no file name: {}", label, path_text::path_to_text(path));
    }
    return parent / name;
}

}  // namespace zarn::engine::build_services
