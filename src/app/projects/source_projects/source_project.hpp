#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/projects/command_records/command_records.hpp"
#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"

namespace zarn::app::projects {

using state_documents::SourceDocument;

// Serialises every save of a sketch file; once a save ended by an exception every later one refuses.
using SourceProjectSaveLock = runtime::PoisonMutex<std::monostate>;

inline constexpr std::string_view k_ino_marker_line =
    "// Zarn build configuration (select the matching board and Core in your IDE):";
inline constexpr std::size_t k_max_source_project_file_bytes = 8u << 20;
inline constexpr std::size_t k_max_source_project_code_bytes = 1u << 20;

enum class SourceProjectKind { zarnsrc, ino };

// The kind by the path's extension, in any ASCII case.
Result<SourceProjectKind> classify_source_project_file(const std::filesystem::path& path);

// The document of a ".ino" text (after its byte-order marks): the board comment, when it starts the
// text, gives the target.
Result<SourceDocument> read_ino_document(std::string_view text);

// Format, version, code limits and the target's agreement with its own options.
Result<void> validate_source_document(const SourceDocument& document);

// The bytes a document is written as in a file of `kind`.
std::string source_project_bytes(const SourceDocument& document, SourceProjectKind kind);

Result<SourceProjectFile> open_source_project(const std::filesystem::path& path);

// Writes the document; an existing file is replaced only when `expected_revision` is its current one.
Result<SourceProjectFile> save_source_project(SourceProjectSaveLock& lock, const std::filesystem::path& path,
                                              const SourceDocument& document,
                                              const std::optional<std::string>& expected_revision);

}  // namespace zarn::app::projects
