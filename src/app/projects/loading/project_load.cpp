#include "app/projects/loading/project_load.hpp"

#include <sys/stat.h>

#include "app/projects/document/build_target_check.hpp"
#include "app/projects/mixly/mix_import.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_default_board = "Arduino Uno";

bool names_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool names_anything(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool is_blank(std::string_view text) {
    return text::trim_white_space(text).empty();
}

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
    LoadedProject project{
        .xml = salvaged_or(text, "xml", ""),
        .board = salvaged_or(text, "board", k_default_board),
        .name = salvaged_or(text, "name", file_stem_or_untitled(path)),
        .options = salvaged_or(text, "options", "{}"),
        .board_package_id = find_json_member_text(text, "board_package_id").value_or(""),
        .build_target = std::nullopt,
    };
    if (project.xml.empty()) {
        project.xml = first_workspace_fragment(text);
    }
    return project;
}

Result<LoadedProject> load_document(std::string_view raw, const fs::path& path) {
    const std::string_view text = without_byte_order_marks(raw);
    auto parsed = json::parse(text);
    if (!parsed) {
        if (text.find("\"build_target\"") != std::string_view::npos) {
            return fail(
                "Project configuration cannot be recovered from malformed JSON; original file preserved");
        }
        return salvage_document(text, path);
    }
    const json::Value document = ZARN_TRY(check_project_document(std::move(*parsed)));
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

Result<LoadedProject> load_folder_project(const fs::path& folder) {
    LoadedProject project{.xml = "",
                          .board = std::string(k_default_board),
                          .name = "Unknown",
                          .options = "{}",
                          .board_package_id = "",
                          .build_target = std::nullopt};
    const fs::path metadata_file = folder / "project.json";
    if (names_anything(metadata_file)) {
        const std::string text = ZARN_TRY(read_project_utf8_text(metadata_file));
        auto metadata = json::parse(text);
        if (!metadata) {
            return fail("Project metadata is damaged; original file preserved: {}", metadata.error().message);
        }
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
    for (const fs::path& workspace : {folder / "workspace.xml", folder / (project.name + ".xml")}) {
        if (workspace.filename() != "workspace.xml" && !name_is_file_name) {
            break;
        }
        if (names_anything(workspace)) {
            project.xml = ZARN_TRY(read_project_utf8_text(workspace));
            break;
        }
    }
    return project;
}

}  // namespace

Result<LoadedProject> load_project(const fs::path& path) {
    if (names_folder(path)) {
        return load_folder_project(path);
    }
    const std::string extension = text::to_ascii_lowercase(path.extension().string());
    if (extension != ".zarn" && extension != ".mix" && extension != ".dovrel") {
        return fail("Unsupported file type. Use .dovrel, .zarn, or .mix");
    }
    auto text = read_project_utf8_text(path);
    if (!text) {
        return fail("Failed to read file: {}", text.error().message);
    }
    if (extension == ".mix") {
        return import_mix_project(*text, file_stem_or_untitled(path));
    }
    return load_document(*text, path);
}

}  // namespace zarn::app::projects
