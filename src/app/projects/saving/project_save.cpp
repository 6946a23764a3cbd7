/*
 * Saves a project in place or under a new name. Both ways load the stored document, set the given
 * content in memory, run the build target and block package checks on the result, and only then
 * write, so a refusal by these checks leaves the disk as it was. Writes to existing places go
 * through write_if_changed, while a folder project saved elsewhere is assembled in a staging
 * folder and renamed. If options were given, the saved project is verified after the write.
 */
#include "app/projects/saving/project_save.hpp"

#include <cerrno>
#include <chrono>

#include "app/projects/creation/project_names.hpp"
#include "app/projects/document/project_document.hpp"
#include "app/projects/inventory/project_inventory.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/time/utc_time.hpp"
#include "base/uuid/uuid.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

// Only an absent value leaves the member alone; an empty string is a value and replaces what is
// stored.
void set_text(json::Object& object, std::string_view key, const std::optional<std::string>& value) {
    if (value) {
        object.set(std::string(key), json::Value(*value));
    }
}

// Board, options and board package as given; absent ones stay as stored.
void set_board_fields(json::Object& object, const ProjectContent& content) {
    set_text(object, "board", content.board);
    set_text(object, "options", content.options);
    set_text(object, "board_package_id", content.board_package_id);
}

// Call this after the new fields are set and before the first write, since it judges the object as
// it would be saved. The object is not const because the package check records the enabled
// packages in it, under "zarn_block_packages".
Result<void> check_build_target_and_packages(json::Object& object, const ProjectContent& content) {
    ZARN_TRY(validate_project_object(object, content.build_target));
    return check_enabled_block_package_inventory(object, content.block_packages);
}

// The sketch of a folder project is named after the folder.
std::string sketch_name(const fs::path& folder) {
    // A trailing slash leaves a path without a file name: "work/Lamp/" has none, its parent path
    // is "work/Lamp", and the sketch becomes "Lamp".
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename()) {
        normal = normal.parent_path();
    }
    const std::string name = normal.filename().string();
    // "/" and "." give no usable name even after normalizing, so they fall back to a fixed one, as
    // does a name that is not valid UTF-8.
    if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) {
        return "sketch";
    }
    return name;
}

// A missing file counts as empty metadata, so a bare folder can be saved for the first time. A
// file that is there but cannot be read as an object is an error, because going on would replace
// its members with only the ones set here.
Result<json::Object> read_folder_metadata(const fs::path& file) {
    if (!disk::exists(file)) {
        return json::Object();
    }
    const std::string text = ZARN_TRY(read_project_utf8_text(file));
    auto metadata = json::parse(text);
    if (!metadata) {
        return fail("Invalid project metadata; refusing overwrite: {}", metadata.error().message);
    }
    if (metadata->kind() != json::Kind::object) {
        return fail("Project metadata must be an object");
    }
    return std::move(metadata->as_object());
}

Result<void> save_folder_project(const fs::path& folder, const ProjectContent& content) {
    const fs::path metadata_file = folder / "project.json";
    json::Object metadata = ZARN_TRY(read_folder_metadata(metadata_file));
    set_board_fields(metadata, content);
    // All checks come before the first of the three writes. The metadata is written last, so a
    // failure on the workspace or the sketch leaves the stored "project.json" in place.
    ZARN_TRY(check_build_target_and_packages(metadata, content));
    ZARN_TRY(write_if_changed(folder / "workspace.xml", content.workspace));
    ZARN_TRY(write_if_changed(folder / (sketch_name(folder) + ".ino"), content.code));
    // Sorted keys make the bytes independent of the order in which members were set, which
    // write_if_changed needs to recognize an unchanged project.
    return write_if_changed(metadata_file,
                            json::write(json::Value(std::move(metadata)), json::Layout::pretty_sorted));
}

Result<json::Value> read_document_for_save(const fs::path& path) {
    const std::string text = ZARN_TRY(read_project_utf8_text(path));
    // Leading byte order marks are accepted here, unlike in folder metadata, and are gone from the
    // file after the next write.
    auto document = json::parse(without_byte_order_marks(text));
    if (!document) {
        return fail(document.error().message);
    }
    return check_project_document(std::move(*document));
}

Result<void> save_document_project(const fs::path& path, const ProjectContent& content) {
    json::Value document = ZARN_TRY(read_document_for_save(path));
    // This is a reference into the document, so it must not be used after the document is moved
    // into the inspection below.
    json::Object& object = document.as_object();
    set_text(object, "board", content.board);
    object.set("xml", json::Value(content.workspace));
    object.set("code", json::Value(content.code));
    set_text(object, "options", content.options);
    set_text(object, "board_package_id", content.board_package_id);
    ZARN_TRY(check_build_target_and_packages(object, content));
    // The inspection yields the very text to be written, so nothing may be changed in the document
    // after it.
    const std::string bytes = ZARN_TRY(inspect_project_document(std::move(document)));
    return write_if_changed(path, bytes);
}

json::Value new_project_document() {
    json::Object document;
    document.set("format", json::Value(k_project_format));
    document.set("schema_version", json::Value(k_project_schema_version));
    document.set("migration_version", json::Value(k_project_migration_version));
    return json::Value(std::move(document));
}

// A source path of nothing but white space means no source, the same as an absent one.
std::optional<fs::path> trimmed_source(const std::optional<std::string>& source_path) {
    if (!source_path) {
        return std::nullopt;
    }
    const std::string_view trimmed = text::trim_white_space(*source_path);
    return trimmed.empty() ? std::nullopt : std::optional<fs::path>(fs::path(std::string(trimmed)));
}

// An existing target is replaced only when it is the source itself or a valid project document.
Result<void> check_save_target(const fs::path& target, bool same_as_source) {
    const disk::Kind kind = disk::kind(target);
    if (kind == disk::Kind::missing) {
        return {};
    }
    if (kind != disk::Kind::file) {
        return fail("Destination is not a regular project file; refusing overwrite");
    }
    // The source was already read and checked by the caller, so only a different document needs to
    // be read here. Its content is not used; the read serves to refuse files that are no valid
    // project.
    if (!same_as_source) {
        ZARN_TRY(read_project_inventory(target, "Destination"));
    }
    return {};
}

std::string system_text(const std::error_code& error) {
    return error.message();
}

// Builds the copy in a staging folder beside its final place and moves it there whole, so a failed
// copy never leaves a half-made project under the new name. Answers the copied document.
Result<fs::path> copy_folder_project(const fs::path& target, const std::string& name,
                                     const ProjectSourceSet& sources, std::string_view bytes) {
    // A folder copy creates a new folder and never merges into something present, so the target
    // must not exist, and ".dovrel" is refused even when it is free.
    if (text::to_ascii_lowercase(target.extension().string()) != ".zarn" ||
        disk::exists(target, disk::Links::own)) {
        return fail("文件夹工程请另存为新的 .zarn 工程");
    }
    if (!target.has_relative_path()) {
        return fail("目标路径无效");
    }
    const fs::path parent = target.parent_path();
    // For the target "w/Copy.zarn" and the name "Copy" the folder is "w/Copy", and the document
    // ends up as "w/Copy/Copy.zarn".
    const fs::path folder = parent / name;
    if (disk::exists(folder, disk::Links::own)) {
        return fail("目标文件夹已存在：{}", folder.string());
    }
    const uuid::Uuid id = ZARN_TRY(uuid::random_uuid_v4());
    // Sharing the parent with the final folder lets the last step be a plain rename. The random id
    // keeps copies running at the same time apart.
    const fs::path staging = parent / (".zarn-copy-" + uuid::to_hyphenated_text(id));
    std::error_code error;
    // create_directory also answers false, with no error set, when the folder already exists; the
    // message for that case has to be supplied here.
    if (!fs::create_directory(staging, error)) {
        return fail(error ? system_text(error) : std::make_error_code(std::errc::file_exists).message());
    }
    for (const auto& [relative, source_bytes] : sources) {
        const fs::path file = staging / relative;
        // Sources carry relative paths such as "src/a.cpp", so the folders between have to be made
        // first. Existing ones are no error.
        fs::create_directories(file.parent_path(), error);
        if (error) {
            return fail(system_text(error));
        }
        ZARN_TRY(platform::fs::write_file_atomically(file, source_bytes));
    }
    ZARN_TRY(platform::fs::write_file_atomically(staging / target.filename(), bytes));
    // The check for the folder above gives the clear message; this rename also refuses if the
    // folder appeared in the meantime.
    if (auto moved = platform::fs::rename_no_replace(staging, folder); !moved) {
        return fail(moved.error().text());
    }
    return folder / target.filename();
}

}  // namespace

Result<void> write_if_changed(const fs::path& path, std::string_view bytes) {
    // A failed read is treated like a difference, so a missing file goes on to the write and is
    // created.
    if (const auto current = read_project_text(path); current && *current == bytes) {
        return {};
    }
    return platform::fs::write_resolved_file_atomically(path, bytes);
}

Result<void> save_project(const fs::path& path, const ProjectContent& content) {
    const disk::Kind kind = disk::kind(path);
    if (kind == disk::Kind::missing) {
        return fail("Project not found");
    }
    if (kind == disk::Kind::folder) {
        ZARN_TRY(save_folder_project(path, content));
    } else {
        ZARN_TRY(save_document_project(path, content));
    }
    // This runs after the write, so an error from it reports a project whose new content is
    // already on disk.
    if (content.options) {
        ZARN_TRY(verify_saved_project(path, *content.options));
    }
    return {};
}

Result<ProjectListEntry> save_project_as(ProjectSourceLock& source_lock, const fs::path& target,
                                         const ProjectContent& content,
                                         const std::optional<std::string>& source_path) {
    if (!has_project_document_extension(target)) {
        return fail("File must have .dovrel or .zarn extension");
    }
    const std::optional<fs::path> source = trimmed_source(source_path);
    // Without a source this is false, so a new document gets the name check and an existing target
    // has to prove itself a project.
    const bool same = source && is_same_path(*source, target);
    // A project saved under a new name follows the rule of create and rename; one saved in place keeps
    // the name it has.
    if (!same) {
        ZARN_TRY(validate_project_name(target.stem().string()));
    }
    const std::string name = file_stem_or_untitled(target);
    const std::string board = content.board.value_or(std::string());
    // Board "arduino:avr:uno" without a package id gives that same text for both members.
    const std::string package = content.board_package_id.value_or(board);
    // The source is read in full before the target is looked at, so members not set below are
    // carried over into the new document.
    json::Value document =
        source ? ZARN_TRY(read_project_inventory(*source, "Source")) : new_project_document();
    ZARN_TRY(check_save_target(target, same));

    json::Object& object = document.as_object();
    object.set("name", json::Value(name));
    // Unlike an ordinary save, this replaces board and package id even when they are absent from
    // the content, which is why the board must be given.
    object.set("board", json::Value(board));
    object.set("board_package_id", json::Value(package));
    // A copy or a save in place keeps the creation time of its source; only a document without one
    // is stamped now.
    if (object.find("created_at") == nullptr) {
        object.set("created_at",
                   json::Value(time::format_utc_rfc3339_offset(disk::wall_now())));
    }
    object.set("xml", json::Value(content.workspace));
    object.set("code", json::Value(content.code));
    set_text(object, "options", content.options);
    ZARN_TRY(check_build_target_and_packages(object, content));
    const std::string bytes = ZARN_TRY(inspect_project_document(std::move(document)));

    fs::path written = target;
    // Saving in place never copies a folder. Otherwise an empty answer means there is no folder to
    // take along, and the target is written as a single file.
    const auto sources =
        !same ? ZARN_TRY(read_project_sources_gated(source_lock, source)) : std::optional<ProjectSourceSet>();
    if (sources) {
        // From here on the path is the one inside the new folder, not the requested target; the
        // verification and the returned entry both need it.
        written = ZARN_TRY(copy_folder_project(target, name, *sources, bytes));
    } else {
        ZARN_TRY(write_if_changed(target, bytes));
    }
    if (content.options) {
        ZARN_TRY(verify_saved_project(written, *content.options));
    }
    // No block count is worked out here, and the entry is then serialized without that member. The
    // path is made valid UTF-8 because it goes into JSON text.
    return ProjectListEntry{
        .name = name,
        .path = text::to_valid_utf8(written.string()),
        .board = board,
        .board_package_id = package,
        .last_modified = "Now",
        .block_count = std::nullopt,
        .options = content.options.value_or("{}"),
    };
}

}  // namespace zarn::app::projects
