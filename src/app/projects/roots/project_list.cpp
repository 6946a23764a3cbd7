/*
 * Builds the project lists the page shows. Both public listings pass a folder to `list_folder`,
 * which picks a candidate document for each entry, drops those that are not project files and
 * reads the rest into list entries; the result is then sorted by its date text. They differ in
 * whether a subfolder stands for the document inside it. Read failures turn into default values or
 * an empty listing, not errors.
 */
#include "app/projects/roots/project_list.hpp"

#include <algorithm>
#include <ctime>

#include "app/projects/document/project_document.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

constexpr std::string_view k_default_board = "Arduino Uno";

std::string last_modified_text(const fs::path& path) {
    const disk::Entry entry = disk::entry(path, disk::Links::follow);
    std::tm local{};
    // Both a vanished file and a time that cannot be converted give "Unknown", which the sort
    // relies on being text that is not a date.
    if (!entry.exists() || ::localtime_r(&entry.modified.tv_sec, &local) == nullptr) {
        return "Unknown";
    }
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
}

bool is_project_document(const fs::path& candidate) {
    return has_project_document_extension(candidate) && disk::is_file(candidate);
}

// The document an entry of a root stands for: a project folder holds it under its own name.
fs::path candidate_of(const platform::fs::FolderEntry& entry) {
    if (entry.kind == disk::Kind::folder) {
        // A folder "/r/Lamp" stands for "/r/Lamp/Lamp.zarn"; a ".dovrel" file inside it is not
        // looked for.
        return entry.path / (entry.path.filename().string() + ".zarn");
    }
    return entry.path;
}

ProjectListEntry list_entry_of(const fs::path& candidate) {
    // Filled with defaults first, so a document that cannot be read, parsed or taken as an object
    // can be returned as it is, with no block count.
    ProjectListEntry entry{
        .name = file_stem_or_untitled(candidate),
        .path = text::to_valid_utf8(candidate.string()),
        .board = std::string(k_default_board),
        .board_package_id = std::string(k_default_board),
        .last_modified = last_modified_text(candidate),
        .block_count = std::nullopt,
    };
    const auto text = read_project_text(candidate);
    const Result<json::Value> document = text ? json::parse(*text) : std::unexpected(text.error());
    if (!document || document->kind() != json::Kind::object) {
        return entry;
    }
    const json::Object& object = document->as_object();
    const json::Value* board = object.find("board");
    entry.board = board != nullptr && board->kind() == json::Kind::string ? board->as_string()
                                                                          : std::string(k_default_board);
    const json::Value* package = object.find("board_package_id");
    const std::string_view trimmed = package != nullptr && package->kind() == json::Kind::string
                                         ? text::trim_white_space(package->as_string())
                                         : std::string_view{};
    // A missing, non-text or blank package id falls back to the board just read: board
    // "arduino:avr:uno" with package "  " gives "arduino:avr:uno" for both.
    entry.board_package_id = trimmed.empty() ? entry.board : std::string(trimmed);
    entry.block_count = count_workspace_blocks(object);
    return entry;
}

}  // namespace

json::Value serialize_project_list_entry(const ProjectListEntry& entry) {
    return json::to_value(entry);
}

namespace {

enum class ProjectFolders { entered, skipped };

void list_folder(const fs::path& folder, ProjectFolders project_folders,
                 std::vector<ProjectListEntry>& entries) {
    // A folder that cannot be listed counts as empty, so one bad root does not hide the projects
    // of the others.
    for (const platform::fs::FolderEntry& listed :
         platform::fs::folder_entries(folder).value_or(std::vector<platform::fs::FolderEntry>{})) {
        const fs::path candidate =
            project_folders == ProjectFolders::entered ? candidate_of(listed) : listed.path;
        if (is_project_document(candidate)) {
            entries.push_back(list_entry_of(candidate));
        }
    }
}

void sort_newest_first(std::vector<ProjectListEntry>& entries) {
    // Comparing text works because the year-first, zero-padded format sorts like the time itself:
    // "2024-10-01 09:00" comes before "2024-09-30 23:59". "Unknown" lands ahead since 'U' is
    // greater than the digits. Entries of the same minute keep their listing order.
    std::ranges::stable_sort(entries, std::greater<>(), &ProjectListEntry::last_modified);
}

}  // namespace

std::vector<ProjectListEntry> list_projects_in_roots(std::span<const fs::path> roots) {
    std::vector<ProjectListEntry> entries;
    for (const fs::path& root : roots) {
        list_folder(root, ProjectFolders::entered, entries);
    }
    sort_newest_first(entries);
    return entries;
}

std::vector<ProjectListEntry> list_community_examples(const fs::path& folder) {
    std::vector<ProjectListEntry> entries;
    list_folder(folder, ProjectFolders::skipped, entries);
    sort_newest_first(entries);
    return entries;
}

}  // namespace zarn::app::projects
