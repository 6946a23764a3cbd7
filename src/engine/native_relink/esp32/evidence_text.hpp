#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/esp32_library_relink_manifest.hpp"

// The texts the ESP32 library relink evidence records and compares: path texts, and the scans of link
// and compile argument lists for their fixed tokens.
namespace zarn::engine::native_relink::esp32 {

inline constexpr std::string_view k_start_group_token = "-Wl,--start-group";
inline constexpr std::string_view k_end_group_token = "-Wl,--end-group";
inline constexpr std::string_view k_output_token = "-o";
inline constexpr std::string_view k_map_option_prefix = "-Wl,--Map=";

// The record and comparison form of a path: separators made '/'. Letter case is kept because Linux
// file systems keep it: `Foo.h` and `foo.h` are two files and must stay two records.
std::string evidence_path_text(const std::filesystem::path& path);
std::string evidence_path_text(std::string_view path_text);

// Every index whose token equals `token` exactly, ascending.
std::vector<std::size_t> token_positions(std::span<const std::string> tokens, std::string_view token);

// For each token beginning with "-Wl,--Map=", the text after that prefix (possibly empty).
std::vector<std::string> map_outputs(std::span<const std::string> tokens);

// Every index of a record whose path, as evidence path text again, equals `path_text`.
std::vector<std::size_t> evidence_path_positions(std::span<const documents::Esp32LibraryFileEvidence> records,
                                                 std::string_view path_text);

// Whether any token, ASCII lower-cased, ends in ".o", ".obj" or ".a".
bool has_object_or_archive(std::span<const std::string> tokens);
bool names_object_or_archive(std::string_view token);

}  // namespace zarn::engine::native_relink::esp32
