#include "engine/libraries/library_fs.hpp"

#include <system_error>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

bool path_exists(const stdfs::path& path) {
    std::error_code error;
    return stdfs::exists(path, error);
}

bool is_folder(const stdfs::path& path) {
    std::error_code error;
    return stdfs::is_directory(path, error);
}

bool is_file(const stdfs::path& path) {
    std::error_code error;
    return stdfs::is_regular_file(path, error);
}

bool is_link_entry(const stdfs::path& path) {
    std::error_code error;
    return stdfs::is_symlink(path, error);
}

std::vector<stdfs::path> list_directory(const stdfs::path& folder) {
    std::vector<stdfs::path> entries;
    std::error_code error;
    stdfs::directory_iterator it(folder, error);
    for (; !error && it != stdfs::directory_iterator(); it.increment(error)) {
        entries.push_back(it->path());
    }
    return entries;
}

std::string lossy_file_name(const stdfs::path& path) {
    return text::to_valid_utf8(path.filename().native());
}

std::optional<std::string> lower_extension(const stdfs::path& path) {
    const std::string extension = path.extension().native();
    if (extension.size() < 2 || !text::is_valid_utf8(extension)) {
        return std::nullopt;
    }
    return text::to_ascii_lowercase(extension.substr(1));
}

bool file_name_is(const stdfs::path& path, std::string_view lower_name) {
    return text::to_ascii_lowercase(path.filename().native()) == lower_name;
}

std::optional<std::string> read_file_bounded(const stdfs::path& path, std::size_t max_bytes) {
    Result<std::string> bytes = platform::fs::read_file_following_links_bounded(path, max_bytes);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

namespace {

bool walk_level(const stdfs::path& folder, std::size_t level, std::size_t max_level, DotFolders dot_folders,
                const std::function<bool(const stdfs::path&, std::size_t, bool)>& visit) {
    for (const stdfs::path& entry : list_directory(folder)) {
        std::error_code error;
        const stdfs::file_status status = stdfs::symlink_status(entry, error);
        if (error) {
            continue;
        }
        const bool real_folder = stdfs::is_directory(status);
        if (!visit(entry, level, real_folder)) {
            return false;
        }
        const bool dot_name = entry.filename().native().starts_with('.');
        if (real_folder && level < max_level && !(dot_folders == DotFolders::skip && dot_name) &&
            !walk_level(entry, level + 1, max_level, dot_folders, visit)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void walk_tree(const stdfs::path& folder, std::size_t max_level, DotFolders dot_folders,
               const std::function<bool(const stdfs::path&, std::size_t, bool)>& visit) {
    walk_level(folder, 1, max_level, dot_folders, visit);
}

}  // namespace zarn::engine::libraries
