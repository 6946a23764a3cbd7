/*
 * Finds the Arduino libraries that a block library package carries and refuses layouts it cannot
 * use. Two marker files identify a package, either at the given path or above one of its library
 * folders. The scan then checks the "libraries" folder and each visible entry in it through
 * reject_linked_library_folder, so links are refused at both levels. It stops at the first problem
 * and returns that message instead of a partial list.
 */
#include "engine/libraries/block_packages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <set>
#include <system_error>

#include "base/text/utf8.hpp"
#include "engine/libraries/library_fs.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view k_link_message = "内置 Arduino 库不允许链接或目录联接";

std::string lower_name(const stdfs::path& entry) {
    return text::to_ascii_lowercase(lossy_file_name(entry));
}

bool is_package_header(const stdfs::path& entry) {
    static constexpr std::array k_extensions = {"h", "hh", "hpp", "hxx"};
    const std::optional<std::string> extension = lower_extension(entry);
    // A link to a header does not count, in line with the ban on links for the folders themselves.
    return platform::fs::disk::is_file(entry) && !platform::fs::disk::is_link(entry) && extension &&
           std::find(k_extensions.begin(), k_extensions.end(), *extension) != k_extensions.end();
}

std::expected<std::vector<stdfs::path>, std::string> list_entries(const stdfs::path& folder) {
    auto listed = platform::fs::folder_entries(folder);
    if (!listed) {
        return std::unexpected(listed.error().text());
    }
    std::vector<stdfs::path> entries;
    for (platform::fs::FolderEntry& entry : *listed) {
        entries.push_back(std::move(entry.path));
    }
    return entries;
}

}  // namespace

bool is_block_library_root(const stdfs::path& folder) {
    return platform::fs::disk::is_file(folder / "library.json") &&
           platform::fs::disk::is_file(folder / "zarn-blocks.json");
}

std::optional<stdfs::path> resolve_block_library_root(const stdfs::path& path) {
    if (is_block_library_root(path)) {
        return path;
    }
    // A trailing slash leaves an empty last part, so it is removed first: "pkg/libraries/Foo/"
    // becomes "pkg/libraries/Foo", whose parent is "pkg/libraries" and whose package is "pkg".
    const stdfs::path trimmed = path.has_filename() ? path : path.parent_path();
    const stdfs::path parent = trimmed.parent_path();
    // The parent of a root path is the root itself, which the second test catches. Passing
    // "pkg/libraries" itself gives none, since its parent is named "pkg".
    if (parent.empty() || parent == trimmed || !file_name_is(parent, "libraries")) {
        return std::nullopt;
    }
    const stdfs::path package = parent.parent_path();
    if (!package.empty() && package != parent && is_block_library_root(package)) {
        return package;
    }
    return std::nullopt;
}

std::expected<bool, std::string> reject_linked_library_folder(const stdfs::path& path) {
    // The raw look: any failure but an absent entry keeps the system's own text.
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        // Saved at once, because the calls that build the message could overwrite errno.
        const int error = errno;
        if (error == ENOENT) {
            return false;
        }
        return std::unexpected(fmt::format("无法读取内置 Arduino 库 {}: {}",
                                           text::to_valid_utf8(path.native()),
                                           std::generic_category().message(error)));
    }
    if (S_ISLNK(status.st_mode)) {
        return std::unexpected(std::string(k_link_message));
    }
    // False has two meanings for callers: the entry is absent, or it exists but is no folder.
    return S_ISDIR(status.st_mode);
}

std::expected<std::vector<stdfs::path>, std::string> scan_package_arduino_libraries(
    const stdfs::path& folder) {
    if (!is_block_library_root(folder)) {
        return std::vector<stdfs::path>{};
    }
    const stdfs::path libraries = folder / "libraries";
    const std::expected<bool, std::string> examined = reject_linked_library_folder(libraries);
    if (!examined) {
        return std::unexpected(examined.error());
    }
    if (!*examined) {
        // Tells the two false results apart: a missing "libraries" is a package without Arduino
        // libraries, while anything else in its place is an error.
        if (!platform::fs::disk::entry(libraries, platform::fs::disk::Links::own).exists()) {
            return std::vector<stdfs::path>{};
        }
        return std::unexpected(std::string("libraries 必须是文件夹，内部放完整 Arduino 库目录"));
    }
    std::expected<std::vector<stdfs::path>, std::string> entries = list_entries(libraries);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    // Counts the entries as listed, before the loop skips dot names and loose files. 64 pass and
    // 65 fail.
    if (entries->size() > k_max_package_library_entries) {
        return std::unexpected(std::string("一个图形化库包最多包含 64 个 Arduino 库目录"));
    }
    // Sorting by lowercase name makes the result independent of the listing order, and puts names
    // that differ only in case side by side.
    std::stable_sort(entries->begin(), entries->end(), [](const stdfs::path& a, const stdfs::path& b) {
        return lower_name(a) < lower_name(b);
    });
    std::vector<stdfs::path> result;
    std::set<std::string> seen;
    for (const stdfs::path& entry : *entries) {
        const std::string name = lossy_file_name(entry);
        // Comes before the link check, so a hidden link is ignored and does not fail the package.
        if (name.empty() || name.starts_with('.')) {
            continue;
        }
        const std::expected<bool, std::string> kind = reject_linked_library_folder(entry);
        if (!kind) {
            return std::unexpected(kind.error());
        }
        if (!*kind) {
            // A zip is most likely a library that was not unpacked, so it gets a message of its
            // own; other loose files are passed over.
            if (lower_extension(entry) == "zip") {
                return std::unexpected(
                    fmt::format("请将 {} 解压成完整文件夹再放入 libraries，不需要拆分源文件", name));
            }
            continue;
        }
        // The lowercase name is the key, so "Servo" and "servo" together are refused.
        if (!seen.insert(lower_name(entry)).second) {
            return std::unexpected(fmt::format("内置 Arduino 库目录重名: {}", name));
        }
        std::expected<std::vector<stdfs::path>, std::string> inner = list_entries(entry);
        if (!inner) {
            return std::unexpected(inner.error());
        }
        // Looks at direct children only. A folder that merely wraps the real library has neither a
        // header nor library.properties at this level and is refused.
        const bool has_header = std::any_of(inner->begin(), inner->end(), is_package_header);
        if (!has_header && !platform::fs::disk::is_file(entry / "library.properties")) {
            return std::unexpected(
                fmt::format("libraries/{} 不是 Arduino 库根目录：应直接包含 "
                            "library.properties，或旧格式的头文件；请去掉多余的外层目录",
                            name));
        }
        result.push_back(entry);
    }
    return result;
}

}  // namespace zarn::engine::libraries
