#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "app/projects/document/project_document.hpp"
#include "app/projects/management/project_management.hpp"
#include "app/projects/management/project_placement.hpp"
#include "app/projects/sources/project_sources.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Whether a file, by its name relative to the project folder, belongs to the project.
using OwnedName = std::function<bool(const std::string& relative)>;

std::optional<struct stat> metadata_no_follow(const fs::path& path) {
    struct stat status {};
    return disk::look(path.c_str(), status) == 0 ? std::optional<struct stat>(status) : std::nullopt;
}

// Removes the ordinary files of `folder` that the project owns and its links (only the link: what
// it leads to stays), then every folder that is left empty, `folder` last. Whatever else is there
// stays with the folders holding it; answers the files that stayed. Everything is listed before
// anything is removed.
Result<std::vector<fs::path>> remove_owned(const fs::path& folder, const OwnedName& owned) {
    std::vector<fs::path> files;
    std::vector<fs::path> kept;
    std::vector<fs::path> folders{folder};
    const std::string root = folder.native();
    namespace pfs = platform::fs;
    // Links are recorded, never entered: nothing outside the folder is listed or removed.
    for (const pfs::EntryIdentity& entry : pfs::walk_tree(folder, {.links = pfs::WalkLinks::record})) {
        if (entry.unlisted) {
            return fail("cannot list {}: {}", entry.path, entry.error.text());
        }
        if (entry.level == 0 || entry.kind == pfs::WalkKind::missing) {
            continue;
        }
        if (entry.kind == pfs::WalkKind::folder) {
            folders.emplace_back(entry.path);
        } else if (entry.kind == pfs::WalkKind::link ||
                   (entry.kind == pfs::WalkKind::file && owned(std::string(entry.relative_to(root))))) {
            files.emplace_back(entry.path);
        } else {
            kept.emplace_back(entry.path);
        }
    }
    for (const fs::path& file : files) {
        ZARN_TRY(remove_file(file));
    }
    // Deepest first; a folder still holding the user's own files keeps them.
    std::ranges::reverse(folders);
    for (const fs::path& each : folders) {
        (void)::rmdir(each.c_str());
    }
    std::ranges::sort(kept);
    return kept;
}

// A folder project owns its document and its sources; a folder of the earlier layout owns the
// files that layout names, and is a project only while its metadata file is there.
Result<std::optional<OwnedName>> project_of_folder(const fs::path& folder) {
    const std::string name = folder.filename().string();
    const fs::path document = folder / (name + ".zarn");
    if (metadata_no_follow(document)) {
        if (ZARN_TRY(resolve_folder_project(document))) {
            const std::string document_name = document.filename().string();
            return std::optional<OwnedName>([document_name](const std::string& relative) {
                return relative == document_name || validate_source_file_name(relative).has_value();
            });
        }
    }
    const std::optional<struct stat> metadata = metadata_no_follow(folder / "project.json");
    if (!metadata || !S_ISREG(metadata->st_mode)) {
        return std::optional<OwnedName>();
    }
    const std::string sketch = (name.empty() || !text::is_valid_utf8(name) ? "sketch" : name) + ".ino";
    return std::optional<OwnedName>([sketch](const std::string& relative) {
        return relative == "project.json" || relative == "workspace.xml" || relative == sketch;
    });
}

}  // namespace

Result<std::vector<fs::path>> delete_project(const fs::path& path, std::span<const fs::path> roots) {
    const disk::Kind kind = disk::kind(path);
    if (kind == disk::Kind::missing) {
        return fail("Project path not found");
    }
    const std::optional<fs::path> placed = placed_inside_roots(path, roots);
    if (!placed) {
        return fail("Refusing to delete outside the project folders: {}", path.string());
    }
    const std::optional<struct stat> own = metadata_no_follow(*placed);
    if (own && S_ISLNK(own->st_mode)) {
        // Only the link goes: what it leads to is no part of the project folders.
        ZARN_TRY(remove_file(*placed));
        return std::vector<fs::path>();
    }
    if (kind == disk::Kind::folder) {
        const std::optional<OwnedName> owned = ZARN_TRY(project_of_folder(*placed));
        if (!owned) {
            return fail("Not a project: {}", path.string());
        }
        return remove_owned(*placed, *owned);
    }
    if (kind != disk::Kind::file) {
        return fail("Invalid path type");
    }
    if (!has_project_document_extension(*placed)) {
        return fail("Not a project: {}", path.string());
    }
    // Judged before the document goes: without it the folder is no longer a project's.
    const Result<std::optional<fs::path>> folder = resolve_folder_project(*placed);
    ZARN_TRY(remove_file(*placed));
    // The folder a project was created in goes with its document once nothing else is left in it: an
    // empty folder would still stand where projects are listed and saved. The user's files keep it.
    if (folder && *folder && placed_inside_roots(**folder, roots)) {
        (void)::rmdir((*folder)->c_str());
    }
    return std::vector<fs::path>();
}

}  // namespace zarn::app::projects
