#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/projects/command_records/command_records.hpp"
#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::projects {

inline constexpr std::string_view k_project_format = "zarn-project";
inline constexpr std::uint64_t k_project_schema_version = 1;
inline constexpr std::uint64_t k_project_migration_version = 1;
inline constexpr std::string_view k_project_root_not_object_text = "Zarn project root must be a JSON object";

// Checks a parsed project document and returns it with the current format identity set. A document
// of the earlier layout (no identity) is accepted.
Result<json::Value> check_project_document(json::Value document);

// Before a save: stores `build_target_text` as the document's build target and checks it; without
// one, a stored build target that no longer matches the board fields is dropped.
Result<void> validate_project_object(json::Object& document,
                                     const std::optional<std::string>& build_target_text);

// The checked document's text as it is written to disk: sorted members, two-space indentation.
Result<std::string> inspect_project_document(json::Value document);

// Reads a saved project back and compares its `options` text with `expected_options`, byte for byte.
Result<void> verify_saved_project(const std::filesystem::path& path, std::string_view expected_options);

// The number of blocks placed in the document's workspace JSON (shadows, the inputs' default values,
// not counted); none when it cannot be counted (no `xml`, Blockly XML text, a block without `type`).
std::optional<std::uint64_t> count_workspace_blocks(const json::Object& document);

// The string value after the first quoted `key` in `text`, which need not be valid JSON: what
// can be salvaged from a damaged document.
std::optional<std::string> find_json_member_text(std::string_view text, std::string_view key);

// {"xml","board","name","options","board_package_id","build_target"}, compact.
std::string serialize_loaded_project(const LoadedProject& project);

// The text after any number of leading U+FEFF characters.
std::string_view without_byte_order_marks(std::string_view text);

// True for the extensions of project documents, ".zarn" and ".dovrel", in any ASCII case.
bool has_project_document_extension(const std::filesystem::path& path);

// The text between one pair of matching single or double quotes around it; else the text itself.
std::string_view without_matching_quotes(std::string_view text);

// Project documents are read whole, but not beyond this: no workspace comes near it.
inline constexpr std::size_t k_max_project_document_bytes = 64u << 20;

// The whole content of a project document, following links. Failures carry the system's text alone
// (or the size limit), for the callers' own wording.
Result<std::string> read_project_text(const std::filesystem::path& path);
// The same, refused unless it is valid UTF-8.
Result<std::string> read_project_utf8_text(const std::filesystem::path& path);

// The file name without its last extension; "Untitled" when there is none or it is not UTF-8.
std::string file_stem_or_untitled(const std::filesystem::path& path);

}  // namespace zarn::app::projects
