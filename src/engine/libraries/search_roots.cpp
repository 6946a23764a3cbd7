/*
 * Finds on disk the folders that may hold Arduino libraries: the sketchbook's, the configured user
 * folder's and those of the board's installed platform. For the platform the path narrows step by
 * step: folder names give a version, the version a platform folder, and that one its library
 * folders. Each step is resolved to its real path and must lie inside the one before it, so a link
 * cannot lead the search out of the toolchain's packages. A step that fails gives an empty or
 * absent result, not an error, and no state is kept here between calls.
 */
#include "engine/libraries/search_roots.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/text/utf8.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/path_keys.hpp"
#include "engine/sysroot/version_text.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

// Takes off every leading and trailing `quote`, paired or not; a text made of quotes alone comes
// out empty.
std::string_view strip_quotes(std::string_view text, char quote) {
    while (!text.empty() && text.front() == quote) {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == quote) {
        text.remove_suffix(1);
    }
    return text;
}

// Empty fields are kept, so "arduino:" gives "arduino" and "", which lets the caller refuse it. An
// empty text gives one empty field.
std::vector<std::string> split_colon(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(':', start);
        fields.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return fields;
        }
        start = end + 1;
    }
}

std::vector<std::string> real_folder_names(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const stdfs::path& entry : list_directory(folder)) {
        if (platform::fs::disk::is_folder(entry, platform::fs::disk::Links::own)) {
            names.push_back(entry.filename().native());
        }
    }
    return names;
}

// `canonical` resolves links and fails on a path that does not exist, so a result names an
// existing folder with no link left in it. `lies_inside` depends on that, since it compares paths
// without looking at the disk.
std::optional<stdfs::path> canonical_directory(const stdfs::path& path) {
    std::error_code error;
    stdfs::path canonical = stdfs::canonical(path, error);
    if (error || !platform::fs::disk::is_folder(canonical)) {
        return std::nullopt;
    }
    return canonical;
}

// Compares whole components, not characters: "/p/lib2" is not inside "/p/lib". The parent must run
// out first and the path must have something left, so a folder does not lie inside itself.
bool lies_inside(const stdfs::path& path, const stdfs::path& parent) {
    const auto [parent_end, path_at] = std::mismatch(parent.begin(), parent.end(), path.begin(), path.end());
    return parent_end == parent.end() && path_at != path.end();
}

}  // namespace

// Goes line by line instead of parsing YAML: the first line that starts with "user:" after
// trimming and has a value wins, whatever section it stands in.
std::optional<stdfs::path> read_cli_user_directory(const stdfs::path& config_file) {
    const std::optional<std::string> bytes = read_file_bounded(config_file);
    if (!bytes) {
        return std::nullopt;
    }
    const std::string content = text::to_valid_utf8(*bytes);
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            // Gives the last line an end when no newline closes it; `start` then becomes size + 1,
            // which ends the loop.
            end = content.size();
        }
        std::string_view line = std::string_view(content).substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = text::trim_white_space(line);
        if (!line.starts_with("user:")) {
            continue;
        }
        std::string_view value = text::trim_white_space(line.substr(5));
        // The outer trim removes blanks that stood inside the quotes, so a quoted blank counts as
        // no value and the search goes on.
        value = text::trim_white_space(strip_quotes(strip_quotes(value, '"'), '\''));
        if (value.empty()) {
            continue;
        }
        const stdfs::path user(value);
        return user.is_absolute() ? user : config_file.parent_path() / user;
    }
    return std::nullopt;
}

// The first path with a given key keeps its spelling and its place. `seen` must be the set that
// was used for everything already in `list`, or duplicates get through.
void push_unique_root_path(std::vector<stdfs::path>& list, std::set<std::string>& seen,
                           const stdfs::path& path) {
    if (seen.insert(path_key(path)).second) {
        list.push_back(path);
    }
}

std::vector<stdfs::path> user_sketchbook_libraries_root(const stdfs::path& toolchain_root) {
    std::vector<stdfs::path> roots;
    std::set<std::string> seen;
    push_unique_root_path(roots, seen, toolchain_root / "sketchbook" / "libraries");
    if (const std::optional<stdfs::path> user =
            read_cli_user_directory(toolchain_root / "arduino-cli.yaml")) {
        push_unique_root_path(roots, seen, *user / "libraries");
    }
    return roots;
}

std::vector<std::string> list_installed_core_versions(const stdfs::path& toolchain_root,
                                                      std::string_view vendor_architecture) {
    const std::vector<std::string> parts = split_colon(vendor_architecture);
    // Anything but two non-empty parts is refused, because an empty part would drop out of the
    // path below and list the wrong folder level.
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
        return {};
    }
    std::vector<std::string> versions;
    for (const stdfs::path& entry :
         list_directory(toolchain_root / "packages" / parts[0] / "hardware" / parts[1])) {
        if (platform::fs::disk::is_folder(entry)) {
            versions.push_back(entry.filename().native());
        }
    }
    sysroot::sort_version_texts(versions);
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    return versions;
}

std::optional<std::string> select_core_version_folder(std::vector<std::string> names) {
    return sysroot::select_version_text(std::move(names), sysroot::VersionRequest::latest());
}

std::vector<stdfs::path> core_platform_library_dirs(const stdfs::path& toolchain_root,
                                                    const fqbn::BoardTarget& board) {
    const stdfs::path hardware =
        toolchain_root / "packages" / board.package() / "hardware" / board.architecture();
    // Links do not count here: at least one version folder must be a real one, or the result is
    // empty before any versions are compared.
    const std::vector<std::string> names = real_folder_names(hardware);
    if (names.empty()) {
        return {};
    }
    const std::vector<std::string> installed = list_installed_core_versions(toolchain_root, board.core_id());
    // A linked version folder can be the newest here. It is not passed over for an older one: when
    // it leads outside the packages, the check below empties the whole result.
    const std::optional<std::string> version =
        installed.empty() ? select_core_version_folder(names) : installed.back();
    if (!version) {
        return {};
    }
    const std::optional<stdfs::path> packages = canonical_directory(toolchain_root / "packages");
    const std::optional<stdfs::path> platform = canonical_directory(hardware / *version);
    if (!packages || !platform || !lies_inside(*platform, *packages)) {
        return {};
    }
    const std::optional<stdfs::path> libraries = canonical_directory(*platform / "libraries");
    if (!libraries || !lies_inside(*libraries, *platform)) {
        return {};
    }
    std::vector<stdfs::path> folders;
    for (const stdfs::path& entry : list_directory(*libraries)) {
        if (!platform::fs::disk::is_folder(entry, platform::fs::disk::Links::own)) {
            continue;
        }
        const std::optional<stdfs::path> canonical = canonical_directory(entry);
        if (canonical && lies_inside(*canonical, *libraries)) {
            folders.push_back(*canonical);
        }
    }
    // Sort and `unique` must compare by the same path key, since `unique` only drops neighbours.
    std::sort(folders.begin(), folders.end(),
              [](const stdfs::path& a, const stdfs::path& b) { return path_key(a) < path_key(b); });
    folders.erase(
        std::unique(folders.begin(), folders.end(),
                    [](const stdfs::path& a, const stdfs::path& b) { return path_key(a) == path_key(b); }),
        folders.end());
    return folders;
}

bool is_container_only_library_root(const stdfs::path& folder) {
    constexpr std::array k_source_like = {"c", "h", "s", "cc", "hh", "cpp", "cxx", "hpp", "hxx", "ino"};
    if (!platform::fs::disk::is_folder(folder)) {
        return false;
    }
    for (const char* marker : {"library.properties", "library.json"}) {
        // A link with a metadata file's name counts even when its target is gone.
        if (platform::fs::disk::exists(folder / marker) || platform::fs::disk::is_link(folder / marker)) {
            return false;
        }
    }
    if (platform::fs::disk::is_folder(folder / "src") || platform::fs::disk::is_folder(folder / "lib")) {
        return false;
    }
    const std::vector<stdfs::path> entries = list_directory(folder);
    bool has_sub_folder = false;
    for (const stdfs::path& entry : entries) {
        // Folders are told apart before extensions are looked at, so a sub-folder named "old.h"
        // counts as a folder and not as a header.
        if (platform::fs::disk::is_folder(entry)) {
            has_sub_folder = true;
            continue;
        }
        const std::optional<std::string> extension = lower_extension(entry);
        if (extension &&
            std::find(k_source_like.begin(), k_source_like.end(), *extension) != k_source_like.end()) {
            return false;
        }
    }
    return has_sub_folder;
}

}  // namespace zarn::engine::libraries
