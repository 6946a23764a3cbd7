#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

// The two declarative documents of a block package: the block definitions and the zarn-generator
// document whose rules hold code templates with {{prefix:NAME}} placeholders.
namespace zarn::app::quality {

// Largest block definitions, generator and toolbox documents.
inline constexpr std::size_t k_max_declarative_document_bytes = 512 * 1024;

using TypeSet = std::set<std::string, std::less<>>;

// The placeholder names of templates by prefix: "field" and "field_json", "value", "statement".
struct PlaceholderNames {
    TypeSet fields;
    TypeSet values;
    TypeSet statements;
};

// Reads a package document as UTF-8 text (following a link). A file above `max_bytes` is read only
// to `max_bytes + 1` bytes, unchecked, so that the caller's size rule refuses it without reading it
// whole.
Result<std::string> read_package_document(const std::filesystem::path& path, std::size_t max_bytes);

// Parses strict JSON after dropping one leading byte-order mark; a repeated key keeps its last value.
Result<json::Value> parse_strict_json(std::string_view text);

// The block types a block definitions document defines (an array of blocks, {"blocks": [...]} or
// one block), or the first fault.
Result<TypeSet> check_block_definitions(std::string_view text);

// The rule types of a zarn-generator document, or the first fault.
Result<TypeSet> check_generator_document(std::string_view text);

// Checks one template: 1 to 16384 bytes without NUL, every "{{" closed and well formed, "{{" and "}}"
// balanced. `label` leads every error text.
Result<void> check_template_placeholders(std::string_view text, std::string_view label);

// As `check_template_placeholders`, and adds the placeholder names to `names` when it passes.
Result<void> check_generator_templates(std::string_view text, std::string_view label,
                                       PlaceholderNames& names);

}  // namespace zarn::app::quality
