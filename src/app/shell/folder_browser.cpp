/*
 * Lists folders for a file browser and turns the path picked there into a resolved file or folder.
 * The roots that browse_roots cleans up give browse_folder its default folder and are repeated in
 * its answer. Listing and picking both send paths from the caller through resolve_folder, so they
 * refuse the same path parts and work on canonical folders. Nothing is kept between calls, so a
 * pick is checked afresh whatever was listed before. Failures come back as text in the error side
 * of the result.
 */
#include "app/shell/folder_browser.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "platform/dirs/system_folders.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/path_guard.hpp"

namespace zarn::app::shell {

namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

struct Entry {
    std::string name;
    // Also true for a link that leads to a folder, because shown_entry takes the kind after
    // following links.
    bool is_directory = false;
};

CommandResult refuse(std::string text) {
    return std::unexpected(json::Value(std::move(text)));
}

// The folder a given path names, links resolved.
std::expected<fs::path, std::string> resolve_folder(const std::string& text) {
    const fs::path given(text);
    // relative_path() leaves out the root, so only the parts below it are tested. A trailing slash
    // yields an empty part, which is let through like ".".
    for (const fs::path& part : given.relative_path()) {
        if (!part.empty() && part != "." && !platform::fs::is_safe_file_name(part.string())) {
            return std::unexpected(fmt::format("forbidden path: {}", text));
        }
    }
    auto normalized = platform::fs::normalize_absolute_path(given);
    if (!normalized) {
        return std::unexpected(normalized.error().message);
    }
    std::error_code error;
    // canonical() needs the path to exist and follows its links, so later checks see the real
    // location.
    const fs::path folder = fs::canonical(*normalized, error);
    if (error) {
        return std::unexpected(fmt::format("no such folder: {}", text));
    }
    // canonical() succeeds for plain files too, hence the separate kind check.
    if (!disk::is_folder(folder)) {
        return std::unexpected(fmt::format("not a folder: {}", text));
    }
    return folder;
}

// The entry as the browser shows it (a link as what it leads to), or nothing for names, links and kinds it
// leaves out.
std::optional<Entry> shown_entry(const platform::fs::FolderEntry& item) {
    std::string name = item.path.filename().string();
    if (!platform::fs::is_safe_file_name(name) || name.starts_with('.')) {
        return std::nullopt;
    }
    const disk::Kind kind = platform::fs::followed_kind(item);
    if (kind != disk::Kind::folder && kind != disk::Kind::file) {
        return std::nullopt;
    }
    return Entry{std::move(name), kind == disk::Kind::folder};
}

json::Value path_list(std::span<const fs::path> paths) {
    json::Array list;
    for (const fs::path& path : paths) {
        list.emplace_back(path.string());
    }
    return json::Value(std::move(list));
}

}  // namespace

// Unusable folders are dropped without an error, so the result may be empty. Input order is kept,
// which matters because browse_folder opens the first root by default.
std::vector<fs::path> browse_roots(std::span<const fs::path> folders) {
    std::vector<fs::path> roots;
    for (const fs::path& folder : folders) {
        std::error_code error;
        fs::path resolved = folder.empty() ? fs::path() : fs::canonical(folder, error);
        // Duplicates are compared after resolving: a folder and a link to it give one root.
        if (!resolved.empty() && !error && disk::is_folder(resolved) &&
            std::ranges::find(roots, resolved) == roots.end()) {
            roots.push_back(std::move(resolved));
        }
    }
    return roots;
}

CommandResult browse_folder(const json::Value& args, std::span<const fs::path> roots) {
    const json::Value* given = args.as_object().find("path");
    fs::path folder;
    // A missing or non-string "path" falls back to the first root, while a string that fails to
    // resolve is refused.
    if (given != nullptr && given->kind() == json::Kind::string) {
        auto resolved = resolve_folder(given->as_string());
        if (!resolved) {
            return refuse(std::move(resolved.error()));
        }
        folder = std::move(*resolved);
    } else if (roots.empty()) {
        return refuse("no folder to browse");
    } else {
        folder = roots.front();
    }

    const auto items = platform::fs::folder_entries(folder);
    if (!items) {
        return refuse(fmt::format("failed to read directory {}: {}", folder.string(), items.error().text()));
    }
    std::vector<Entry> entries;
    for (const platform::fs::FolderEntry& item : *items) {
        if (auto entry = shown_entry(item)) {
            entries.push_back(std::move(*entry));
        }
    }
    // Folders come first, then names in byte order, so capitals precede lower case: folder "src"
    // with files "main" and "Readme" gives src, Readme, main.
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
        return a.is_directory != b.is_directory ? a.is_directory : a.name < b.name;
    });

    json::Array listed;
    for (Entry& entry : entries) {
        json::Object record;
        record.set("name", std::move(entry.name));
        record.set("isDirectory", entry.is_directory);
        listed.emplace_back(std::move(record));
    }
    // The parent_path() of a root is the root itself, so null marks the top: "/home" has parent
    // "/", and "/" has null.
    const bool at_top = folder == folder.root_path();
    json::Object answer;
    answer.set("path", folder.string());
    answer.set("parent", at_top ? json::Value(nullptr) : json::Value(folder.parent_path().string()));
    answer.set("roots", path_list(roots));
    answer.set("entries", json::Value(std::move(listed)));
    return json::Value(std::move(answer));
}

std::expected<PickedPath, std::string> pick_in_browser(const std::string& text, PickKind kind) {
    if (kind == PickKind::folder) {
        auto folder = resolve_folder(text);
        if (!folder) {
            return std::unexpected(std::move(folder.error()));
        }
        // Tested on the resolved folder, so a link is judged by where it leads.
        if (platform::dirs::is_system_folder(*folder, {})) {
            return std::unexpected(fmt::format("forbidden path: {}", text));
        }
        return PickedPath{std::move(*folder), PickedPath::Kind::folder};
    }
    const fs::path given(text);
    const std::string name = given.filename().string();
    if (!given.is_absolute() || !platform::fs::is_safe_file_name(name) || name == "." || name == "..") {
        return std::unexpected(fmt::format("forbidden path: {}", text));
    }
    // Only the parent has to resolve here, since the file itself may not exist yet when a name to
    // save to is picked.
    auto folder = resolve_folder(given.parent_path().string());
    if (!folder) {
        return std::unexpected(std::move(folder.error()));
    }
    fs::path path = *folder / name;
    // An entry that is there but cannot be looked at is no free name to save to.
    const disk::Entry entry = disk::entry(path, disk::Links::own);
    // A free name passes unchanged unless kind is PickKind::file. With any entry present, the path
    // must resolve to a file, so a folder of that name is refused.
    if (entry.exists() || entry.error != 0 || kind == PickKind::file) {
        std::error_code error;
        const fs::path target = fs::canonical(path, error);
        if (error || !disk::is_file(target)) {
            return std::unexpected(fmt::format("not a file: {}", text));
        }
        // From here the target replaces the link, both for the check below and in the result: if
        // /home/a/x links to /etc/hosts, the folder tested is /etc.
        path = target;
    }
    // What is picked joins the page's scope to be read or written: never a file of the system's own
    // trees (its accounts, its configuration, the process files below /proc), wherever a link led.
    if (platform::dirs::is_system_folder(path.parent_path(), {})) {
        return std::unexpected(fmt::format("forbidden path: {}", text));
    }
    return PickedPath{std::move(path), PickedPath::Kind::file};
}

}  // namespace zarn::app::shell
