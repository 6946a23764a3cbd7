#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/projects/state_documents/source_document.hpp"
#include "base/json/codec.hpp"
#include "engine/documents/document_catalog.hpp"

// The records the project commands answer the page with.
namespace zarn::app::projects {

using state_documents::SourceDocument;

// One project of the home screen's list.
struct ProjectListEntry {
    std::string name;
    std::string path;
    std::string board;
    std::string board_package_id;
    std::string last_modified;  // local "%Y-%m-%d %H:%M", "Unknown", or "Now" for a project just made
    std::optional<std::uint64_t> block_count;
    std::string options = "{}";

    friend bool operator==(const ProjectListEntry&, const ProjectListEntry&) = default;
};
// Written in member order; `block_count` is left out when unknown.
const json::Record<ProjectListEntry>& json_record(json::Tag<ProjectListEntry>);

// What the load command answers for one project.
struct LoadedProject {
    std::string xml;
    std::string board;
    std::string name;
    std::string options;
    std::string board_package_id;
    std::optional<std::string> build_target;  // canonical build target text

    friend bool operator==(const LoadedProject&, const LoadedProject&) = default;
};
const json::Record<LoadedProject>& json_record(json::Tag<LoadedProject>);

// A project file ready for the load command.
struct PreparedProjectOpen {
    std::string path;  // canonical
    std::string name;  // the file name without its extension

    friend bool operator==(const PreparedProjectOpen&, const PreparedProjectOpen&) = default;
};
const json::Record<PreparedProjectOpen>& json_record(json::Tag<PreparedProjectOpen>);

// Why a project handed in from outside cannot be opened: a stable code, named parameters, the
// message for the user and the underlying error's own wording.
struct ProjectOpenError {
    std::string code;
    std::map<std::string, json::Value> params;
    std::string message;
    std::optional<std::string> raw_cause;

    friend bool operator==(const ProjectOpenError&, const ProjectOpenError&) = default;
};
const json::Record<ProjectOpenError>& json_record(json::Tag<ProjectOpenError>);

// A sketch file (".ino" or ".zarnsrc") as the page sees it: the path it named, the SHA-256 of the
// file's bytes and the document read from or written to it.
struct SourceProjectFile {
    std::string path;
    std::string revision;
    SourceDocument document;

    friend bool operator==(const SourceProjectFile&, const SourceProjectFile&) = default;
};
const json::Record<SourceProjectFile>& json_record(json::Tag<SourceProjectFile>);

// One source file of a folder project as the editor reads it: its text and the SHA-256 of its bytes.
struct ProjectSourceContent {
    std::string code;
    std::string revision;

    friend bool operator==(const ProjectSourceContent&, const ProjectSourceContent&) = default;
};
const json::Record<ProjectSourceContent>& json_record(json::Tag<ProjectSourceContent>);

// These records by name, for tools that check a record by hand and for the tests.
const std::vector<engine::documents::CatalogEntry>& command_record_catalog_entries();

}  // namespace zarn::app::projects
