#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace zarn::engine::libraries {

// A library's four-number version; never all zero.
using VersionNumbers = std::array<std::uint32_t, 4>;

// What a library folder declares in library.properties and library.json.
struct LibraryMetadata {
    std::optional<std::string> name;  // name key (`lowercase_path_key`)
    std::optional<std::string> id;    // name key of library.json's "id"
    std::set<std::string> includes;   // include keys
    std::set<std::string> architectures;
    std::optional<VersionNumbers> version;
    std::vector<std::string> dependencies;  // name keys, sorted, unique

    friend bool operator==(const LibraryMetadata&, const LibraryMetadata&) = default;
};

// Whether a file's name is one of the two a library declares itself in.
bool is_library_metadata_name(std::string_view name);

// Both metadata files of a folder; missing or broken files contribute nothing.
LibraryMetadata read_library_metadata(const std::filesystem::path& folder);
// library.json alone, without dependencies.
LibraryMetadata read_library_json_metadata(const std::filesystem::path& folder);

// A library's JSON file (bounded, UTF-8) when it holds an object; none otherwise.
std::optional<json::Value> read_json_object(const std::filesystem::path& file);

// The ASCII letters and digits of the text, lower-cased ("Adafruit BusIO" gives "adafruitbusio").
std::string lowercase_path_key(std::string_view text);
// The ASCII letters and digits of the text.
std::string keep_ascii_alphanumerics(std::string_view text);
// The whole-path match key of `path_match_keys` (trimmed, slashes for backslashes, letter case kept);
// none when blank.
std::optional<std::string> normalize_include_key(std::string_view text);
// Adds the trimmed, lower-cased segments between ";" and ",".
void add_architecture_tokens(std::set<std::string>& tokens, std::string_view text);
// Library names of a "depends" value, version constraints in parentheses removed.
std::vector<std::string> parse_dependency_list(std::string_view text);
// The first four digit runs; none when all are zero.
std::optional<VersionNumbers> parse_version_numbers(std::string_view text);
// The folder's name, or the parent's for a folder named "lib".
std::optional<std::string> library_name_from_folder(const std::filesystem::path& folder);
// id, name, then the folder's name key; unique, in that order.
std::vector<std::string> library_name_candidates(const std::filesystem::path& folder,
                                                 const LibraryMetadata& metadata);
// No tokens, a wildcard ("*", "all", "any") or the architecture itself.
bool supports_architecture(const LibraryMetadata& metadata, std::string_view architecture);
// A relative folder text with "/" separators, its blanks kept; none for a text that is blank or that
// leaves the folder (leading slash, drive, ".." component).
std::optional<std::string> normalize_slashes(std::string_view text);
// The folder part of a code-hosting repository address: none when blank, an error text when it
// is unsafe or names no folder.
std::expected<std::optional<std::string>, std::string> normalize_repository_subdirectory(
    std::string_view text);

// The library.properties that makes a package described only by library.json a library for the
// builder: its name (else `name_part`), version, author, texts and architectures as single lines.
std::string json_package_library_properties(const std::filesystem::path& library, std::string_view name_part);
// One line's value of a generated library.properties: line breaks as blanks, "=" as "-", trimmed,
// "Zarn" when nothing is left.
std::string sanitize_property_value(std::string_view value);
// The sanitised string elements of a JSON array, in order; other elements are skipped.
std::vector<std::string> json_string_array_values(const json::Array& array);

// The version compared where one is missing: all zeros.
VersionNumbers version_or_zero(const LibraryMetadata& metadata);

}  // namespace zarn::engine::libraries
