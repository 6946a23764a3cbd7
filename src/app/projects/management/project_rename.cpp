/*
 * Renames a project in two stages. The plan checks the place and the name, works out the form and
 * the new path, and changes nothing; carrying it out picks the routine for that form. Whether the
 * new name is free is looked at only in the second stage. A folder project and a single file get
 * their new document before the old one is removed, while a legacy folder is moved first and its
 * contents are adjusted afterwards. Modification times are read before the change and put back
 * after it.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <system_error>
#include <utility>

#include "app/projects/creation/project_names.hpp"
#include "app/projects/document/project_document.hpp"
#include "app/projects/inventory/project_inventory.hpp"
#include "app/projects/management/project_management.hpp"
#include "app/projects/management/project_placement.hpp"
#include "app/projects/sources/project_sources.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// A rename is no edit: what it rewrites keeps the time it was last changed, so a recovery draft taken
// before the rename stays newer than the saved project. A time that cannot be kept is no failure.
void keep_modified_time(const fs::path& path, const std::optional<std::timespec>& time) {
    if (time) {
        // The first entry is the access time, which is left alone; only the second, the
        // modification time, is set.
        const std::timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, *time};
        (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
}

// The kernel's own time, not one a test's clock shows: it is put back as it was.
std::optional<std::timespec> modified_time(const fs::path& path) {
    struct stat status {};
    // Without a readable status there is no time, and keep_modified_time then does nothing.
    return disk::look_following(path.c_str(), status) == 0 ? std::optional(status.st_mtim) : std::nullopt;
}

// Renames never replace: a name taken meanwhile fails instead of swallowing what is there.
Result<void> move_no_replace(const fs::path& from, const fs::path& to) {
    if (auto moved = platform::fs::rename_no_replace(from, to); !moved) {
        return fail(moved.error().text());
    }
    return {};
}

// Writes the new document into the old folder, moves the folder, then drops the old document.
// Demo/Demo.zarn becomes Demo/Robot.zarn, then Robot/Robot.zarn, and last Robot/Demo.zarn is
// removed.
Result<fs::path> rename_folder_project(const ProjectRename& rename) {
    const fs::path& document = rename.project;
    const std::string& new_name = rename.new_name;
    const fs::path folder = document.parent_path();
    const fs::path new_folder = rename.new_path.parent_path();
    if (disk::exists(new_folder, disk::Links::own)) {
        return fail("Project name already taken");
    }
    json::Value project = ZARN_TRY(read_project_inventory(document, "Source"));
    project.as_object().set("name", json::Value(new_name));
    // The new content is complete and checked before the first write, so an unusable document ends
    // the rename with the disk unchanged.
    const std::string bytes = ZARN_TRY(inspect_project_document(std::move(project)));
    const std::string new_document_name = rename.new_path.filename().string();
    // A different file may already bear the new document's name inside the folder, such as
    // Demo/Robot.zarn; it must not be taken for the copy written below.
    if (disk::exists(folder / new_document_name, disk::Links::own)) {
        return fail("目标文件名已存在");
    }
    const std::optional<std::timespec> modified = modified_time(document);
    ZARN_TRY(platform::fs::write_file_atomically(folder / new_document_name, bytes));
    keep_modified_time(folder / new_document_name, modified);
    // Until the move succeeds, the new document is the only change, so removing it undoes the
    // rename. The move's error is the one reported, whatever becomes of that removal.
    if (auto moved = move_no_replace(folder, new_folder); !moved) {
        (void)remove_file(folder / new_document_name);
        return std::unexpected(moved.error());
    }
    // The old document came along with the folder, so it is addressed through the new one.
    ZARN_TRY(remove_file(new_folder / document.filename()));
    return rename.new_path;
}

// The metadata's name follows the folder when it can; anything else in it is left as it was.
void rename_in_metadata(const fs::path& file, std::string_view new_name) {
    const auto text = read_project_text(file);
    auto metadata = text ? json::parse(*text) : std::unexpected(text.error());
    // Null counts as an empty object and gains a name; an array, a string or text that does not
    // parse is left untouched. The caller learns nothing of this, as the folder has already moved.
    if (!metadata || (metadata->kind() != json::Kind::object && !metadata->is_null())) {
        return;
    }
    json::Object object = metadata->is_null() ? json::Object() : std::move(metadata->as_object());
    object.set("name", json::Value(new_name));
    const std::optional<std::timespec> modified = modified_time(file);
    // Keys are written in sorted order, so the file's former layout is not kept, only its members.
    if (platform::fs::write_file_atomically(
            file, json::write(json::Value(std::move(object)), json::Layout::pretty_sorted))) {
        keep_modified_time(file, modified);
    }
}

Result<fs::path> rename_legacy_folder(const ProjectRename& rename) {
    const fs::path& folder = rename.project;
    const fs::path& new_folder = rename.new_path;
    if (disk::exists(new_folder, disk::Links::own)) {
        return fail("Project name already taken");
    }
    // This is the folder's own time. Renaming the sketch and replacing the metadata change entries
    // in the folder and would make it look freshly edited.
    const std::optional<std::timespec> modified = modified_time(folder);
    ZARN_TRY(move_no_replace(folder, new_folder));
    // The sketch is sought under the old folder's name but in the new place, since the move is
    // already done: New/Old.ino.
    const fs::path old_sketch = new_folder / (folder.filename().string() + ".ino");
    // The sketch's rename may fail, for instance when the new name is already used in the folder;
    // it then keeps its old name and the project's rename still succeeds.
    if (disk::exists(old_sketch, disk::Links::own)) {
        (void)move_no_replace(old_sketch, new_folder / (rename.new_name + ".ino"));
    }
    const fs::path metadata = new_folder / "project.json";
    if (disk::exists(metadata, disk::Links::own)) {
        rename_in_metadata(metadata, rename.new_name);
    }
    // Has to come last, after the steps that change the folder's entries.
    keep_modified_time(new_folder, modified);
    return new_folder;
}

// Writes a complete copy under the new name and only then removes the original, so a failure in
// between never leaves the project without a whole document.
Result<fs::path> rename_single_file(const ProjectRename& rename) {
    const fs::path& document = rename.project;
    const fs::path& new_path = rename.new_path;
    if (disk::exists(new_path, disk::Links::own)) {
        return fail("File name already taken");
    }
    const auto text = read_project_utf8_text(document);
    if (!text) {
        return fail("Failed to read project before rename: {}", text.error().message);
    }
    auto parsed = json::parse(without_byte_order_marks(*text));
    if (!parsed) {
        return fail("Cannot rename an invalid single-file project: {}", parsed.error().message);
    }
    json::Value project = ZARN_TRY(check_project_document(std::move(*parsed)));
    project.as_object().set("name", json::Value(rename.new_name));
    const std::string bytes = ZARN_TRY(inspect_project_document(std::move(project)));
    const std::optional<std::timespec> modified = modified_time(document);
    ZARN_TRY(platform::fs::write_file_atomically(new_path, bytes));
    keep_modified_time(new_path, modified);
    // If the original cannot be removed, the copy is withdrawn so that the project does not exist
    // twice. If that fails as well, both files remain and the message gives both reasons.
    if (auto removed = remove_file(document); !removed) {
        if (auto cleaned = remove_file(new_path); !cleaned) {
            return fail(
                "Failed to remove original project after rename: {}; additionally failed to remove the "
                "complete "
                "new copy: {}",
                removed.error().message, cleaned.error().message);
        }
        return fail("Failed to remove original project after rename: {}", removed.error().message);
    }
    return new_path;
}

}  // namespace

Result<ProjectRename> plan_project_rename(const fs::path& given, std::string_view new_name,
                                          std::span<const fs::path> roots) {
    // "Demo/" names the folder Demo.
    const fs::path path = given.has_filename() || !given.has_relative_path() ? given : given.parent_path();
    if (!disk::exists(path)) {
        return fail("Project path not found");
    }
    // A bare "/" gets this far because it has no parent to fall back on; it has no name that could
    // be changed.
    if (!path.has_relative_path()) {
        return fail("Invalid path");
    }
    const auto refuse = [&] {
        return fail("Refusing to rename outside the project folders: {}", path.string());
    };
    // From here on the resolved path is used; the given one serves only for the refusal's text.
    const std::optional<fs::path> placed = placed_inside_roots(path, roots);
    if (!placed) {
        return refuse();
    }
    ZARN_TRY(validate_project_name(new_name));
    const std::string name(new_name);
    if (ZARN_TRY(resolve_folder_project(*placed))) {
        // The whole folder moves, so it must lie inside a root as well.
        if (!placed_inside_roots(placed->parent_path(), roots)) {
            return refuse();
        }
        const fs::path folder = placed->parent_path();
        if (!folder.has_relative_path()) {
            return fail("Invalid package path");
        }
        // The new name is used twice, for the folder and the document: /p/Demo/Demo.zarn with
        // "Robot" gives /p/Robot/Robot.zarn.
        return ProjectRename{ProjectForm::folder_project, *placed, name,
                             folder.parent_path() / name / (name + ".zarn")};
    }
    if (disk::is_folder(*placed)) {
        return ProjectRename{ProjectForm::legacy_folder, *placed, name, placed->parent_path() / name};
    }
    // The lower-cased extension is also used for the new path, so Lamp.DOVREL renamed to "Light"
    // becomes Light.dovrel. A .zarn that is no folder project is renamed this way too.
    const std::string extension = text::to_ascii_lowercase(placed->extension().string());
    if (extension != ".zarn" && extension != ".dovrel") {
        return fail("Cannot rename this file type");
    }
    return ProjectRename{ProjectForm::single_file, *placed, name, placed->parent_path() / (name + extension)};
}

Result<fs::path> carry_out_project_rename(const ProjectRename& rename) {
    switch (rename.form) {
        case ProjectForm::folder_project:
            return rename_folder_project(rename);
        case ProjectForm::legacy_folder:
            return rename_legacy_folder(rename);
        case ProjectForm::single_file:
            return rename_single_file(rename);
    }
    // The switch has no default, so a new form needs its own case; reaching this point is
    // undefined behaviour.
    std::unreachable();
}

// A refused plan returns at once, before anything on disk has been changed.
Result<fs::path> rename_project(const fs::path& given, std::string_view new_name,
                                std::span<const fs::path> roots) {
    return carry_out_project_rename(ZARN_TRY(plan_project_rename(given, new_name, roots)));
}

}  // namespace zarn::app::projects
