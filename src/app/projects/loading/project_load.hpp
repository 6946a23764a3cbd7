#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "app/projects/document/project_document.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::projects {

// Why a file is no project document: it cannot be read as UTF-8 text, it is no JSON and carries no
// project member to salvage, its root is no object, or the object is no project.
enum class ProjectDocumentFault { unreadable, malformed, not_an_object, not_a_project };

struct ProjectDocumentRefusal {
    ProjectDocumentFault fault;
    std::string reason;      // the reader's own text: the system's, the JSON reader's or the check's
    json::Object identity;   // not_a_project: the document's format identity members, as they stand
};

// A document that is no longer JSON but still carries members of a project, for salvage.
struct DamagedProjectText {
    std::string text;    // without leading byte order marks
    std::string reason;  // the JSON reader's text
};

// A ".zarn"/".dovrel" document as the one reader of projects finds it: checked
// (`check_project_document`), or damaged with members left to salvage.
using ProjectDocument = std::variant<json::Value, DamagedProjectText>;

// Reads and checks the project document at `path` (links followed); every route that opens one uses it.
std::expected<ProjectDocument, ProjectDocumentRefusal> read_project_document(const std::filesystem::path& path);

// Opens a project for the block editor: a ".zarn"/".dovrel" document (a damaged one is salvaged
// unless it carries a build target), a Mixly ".mix" file or a folder with "project.json". Reads only.
Result<LoadedProject> load_project(const std::filesystem::path& path);

}  // namespace zarn::app::projects
