/*
 * Turns a path into a LoadedProject through a folder reader, the Mixly importer or the document
 * reader. load_project chooses between them. For a document, read_project_document answers with
 * checked JSON, damaged text worth salvaging, or a refusal, and load_document fills the project
 * from either of the first two. Salvage has no parsed tree to ask, so it searches the raw text
 * member by member and falls back to defaults.
 */
#include "app/projects/loading/project_load.hpp"


#include "app/projects/document/build_target_check.hpp"
#include "app/projects/mixly/mix_import.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

namespace {

constexpr std::string_view k_default_board = "Arduino Uno";

bool is_blank(std::string_view text) {
    return text::trim_white_space(text).empty();
}

// A value of nothing but white space counts as absent, so a board of "  " gives the fallback.
// Other values are returned as found, outer spaces included.
std::string salvaged_or(std::string_view text, std::string_view key, std::string_view fallback) {
    const std::optional<std::string> value = find_json_member_text(text, key);
    return value && !is_blank(*value) ? *value : std::string(fallback);
}

// The first Blockly XML element of a damaged text, when its "xml" member is of no use.
std::string first_workspace_fragment(std::string_view text) {
    const auto fragment = find_xml_workspace(text);
    return fragment ? std::string(text::trim_white_space(*fragment)) : std::string();
}

LoadedProject salvage_document(std::string_view text, const fs::path& path) {
    // The board package does not go through salvaged_or, so " " stays " " and only a missing
    // member becomes empty. The build target is left unset because load_document refuses damaged
    // text that names one before it gets here.
    LoadedProject project{
        .xml = salvaged_or(text, "xml", ""),
        .board = salvaged_or(text, "board", k_default_board),
        .name = salvaged_or(text, "name", file_stem_or_untitled(path)),
        .options = salvaged_or(text, "options", "{}"),
        .board_package_id = find_json_member_text(text, "board_package_id").value_or(""),
        .build_target = std::nullopt,
    };
    // The element search is the second choice, used when the "xml" member is missing or blank.
    if (project.xml.empty()) {
        project.xml = first_workspace_fragment(text);
    }
    return project;
}

// Damaged text is salvaged only while it still names a project's member or holds a workspace: text with
// none of them (deep nesting, a number out of range, an empty file) is no project at all.
bool carries_project_members(std::string_view text) {
    // Finding the member is enough, whatever its text: a blank value still makes the text worth
    // salvaging.
    for (const std::string_view key : {"name", "board", "xml", "options", "board_package_id"}) {
        if (find_json_member_text(text, key)) {
            return true;
        }
    }
    // The build target counts although it is never salvaged: text with only that member then
    // reaches load_document and gets its specific refusal instead of a plain parse error.
    return text.find("\"build_target\"") != std::string_view::npos || find_xml_workspace(text).has_value();
}

json::Object identity_members(const json::Object& document) {
    json::Object identity;
    for (const std::string_view key : {"format", "schema_version", "migration_version"}) {
        // A member the document lacks is left out, not stored as null, so a holder of the identity
        // can tell the two apart.
        if (const json::Value* value = document.find(key)) {
            identity.set(std::string(key), *value);
        }
    }
    return identity;
}

Result<LoadedProject> load_document(const ProjectDocument& read, const fs::path& path) {
    if (const auto* damaged = std::get_if<DamagedProjectText>(&read)) {
        // Salvage cannot recover a build target, so going on would silently drop it. The quoted
        // name anywhere in the text is enough to refuse, even when name and board could still be
        // read.
        if (damaged->text.find("\"build_target\"") != std::string::npos) {
            return fail(
                "Project configuration cannot be recovered from malformed JSON; original file preserved");
        }
        return salvage_document(damaged->text, path);
    }
    // as_object below relies on read_project_document having refused every root that is not an
    // object.
    const json::Value& document = std::get<json::Value>(read);
    std::optional<std::string> build_target = ZARN_TRY(parse_project_build_target(document.as_object()));
    return LoadedProject{
        .xml = json::string_or(document, "xml", ""),
        .board = json::string_or(document, "board", k_default_board),
        .name = json::string_or(document, "name", file_stem_or_untitled(path)),
        .options = json::string_or(document, "options", "{}"),
        .board_package_id = json::string_or(document, "board_package_id", ""),
        .build_target = std::move(build_target),
    };
}

// The defaults stand when project.json is absent: a folder holding just Unknown.xml loads under
// the name "Unknown" with that file as its workspace.
Result<LoadedProject> load_folder_project(const fs::path& folder) {
    LoadedProject project{.xml = "",
                          .board = std::string(k_default_board),
                          .name = "Unknown",
                          .options = "{}",
                          .board_package_id = "",
                          .build_target = std::nullopt};
    const fs::path metadata_file = folder / "project.json";
    if (disk::exists(metadata_file)) {
        const std::string text = ZARN_TRY(read_project_utf8_text(metadata_file));
        auto metadata = json::parse(text);
        if (!metadata) {
            return fail("Project metadata is damaged; original file preserved: {}", metadata.error().message);
        }
        // A root such as [1] parses but has no members to check for a build target. It is not
        // refused here: the lookups below then give their defaults.
        if (metadata->kind() == json::Kind::object) {
            project.build_target = ZARN_TRY(parse_project_build_target(metadata->as_object()));
        }
        project.board = json::string_or(*metadata, "board", k_default_board);
        project.name = json::string_or(*metadata, "name", "Unknown");
        project.options = json::string_or(*metadata, "options", "{}");
        project.board_package_id = json::string_or(*metadata, "board_package_id", "");
    }
    // The name comes from the file: it may only name a file of this folder.
    const bool name_is_file_name =
        project.name.find('/') == std::string::npos && project.name != "." && project.name != "..";
    // Order matters: workspace.xml wins, and the file named after the project is tried only when
    // it is absent. The first file that exists decides, so failing to read it refuses the project
    // instead of trying the next. With neither present the workspace stays empty.
    for (const fs::path& workspace : {folder / "workspace.xml", folder / (project.name + ".xml")}) {
        if (workspace.filename() != "workspace.xml" && !name_is_file_name) {
            break;
        }
        if (disk::exists(workspace)) {
            project.xml = ZARN_TRY(read_project_utf8_text(workspace));
            break;
        }
    }
    return project;
}

}  // namespace

Result<LoadedProject> load_project(const fs::path& path) {
    // Tested before the extension, so a folder named "x.zarn" is read as a folder project.
    if (disk::is_folder(path)) {
        return load_folder_project(path);
    }
    // Lowercasing lets "Demo.ZARN" through. The type is judged before the file is opened, so a
    // missing "gone.txt" is refused for its extension and a missing "gone.zarn" for the failed
    // read.
    const std::string extension = text::to_ascii_lowercase(path.extension().string());
    if (extension != ".zarn" && extension != ".mix" && extension != ".dovrel") {
        return fail("Unsupported file type. Use .dovrel, .zarn, or .mix");
    }
    if (extension == ".mix") {
        auto text = read_project_utf8_text(path);
        if (!text) {
            return fail("Failed to read file: {}", text.error().message);
        }
        return import_mix_project(*text, file_stem_or_untitled(path));
    }
    auto read = read_project_document(path);
    if (!read) {
        // Only a failed read gets the prefix. The other faults carry a reason that is passed on
        // word for word.
        if (read.error().fault == ProjectDocumentFault::unreadable) {
            return fail("Failed to read file: {}", read.error().reason);
        }
        return fail(std::move(read.error().reason));
    }
    return load_document(*read, path);
}

std::expected<ProjectDocument, ProjectDocumentRefusal> read_project_document(const fs::path& path) {
    auto raw = read_project_utf8_text(path);
    if (!raw) {
        return std::unexpected(ProjectDocumentRefusal{ProjectDocumentFault::unreadable, raw.error().message, {}});
    }
    const std::string_view text = without_byte_order_marks(*raw);
    auto parsed = json::parse(text);
    if (!parsed) {
        if (!carries_project_members(text)) {
            return std::unexpected(
                ProjectDocumentRefusal{ProjectDocumentFault::malformed, parsed.error().message, {}});
        }
        // The text is copied because the view points into `raw`, which ends with this call.
        return DamagedProjectText{std::string(text), parsed.error().message};
    }
    if (parsed->kind() != json::Kind::object) {
        return std::unexpected(ProjectDocumentRefusal{ProjectDocumentFault::not_an_object,
                                                      std::string(k_project_root_not_object_text), {}});
    }
    // Must be taken before the next line, which moves the parsed value away. A refusal by the
    // check still needs these members.
    json::Object identity = identity_members(parsed->as_object());
    auto checked = check_project_document(std::move(*parsed));
    if (!checked) {
        return std::unexpected(ProjectDocumentRefusal{ProjectDocumentFault::not_a_project,
                                                      std::move(checked.error().message), std::move(identity)});
    }
    return std::move(*checked);
}

}  // namespace zarn::app::projects
