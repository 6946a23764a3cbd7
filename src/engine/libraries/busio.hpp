#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/libraries/library_context.hpp"

// Exactly one folder may provide the Adafruit BusIO sources to a build.
namespace zarn::engine::libraries {

// The BusIO scan of one folder, cached while its tree signature is unchanged; (0, false) for a
// path that is no folder.
BusioScan library_provides_busio_cached(LibraryContext& context, const std::filesystem::path& folder);

// The BusIO provider folders of the user sketchbook library roots, unique by path key.
std::vector<std::filesystem::path> detect_busio_conflicts(const std::filesystem::path& toolchain_root);

// Keeps one BusIO provider among `folders`, dropping or shimming the others; gives the new list
// and one action text per decision. `includes` are the sketch's include targets.
std::pair<std::vector<std::filesystem::path>, std::vector<std::string>> prune_and_dedupe_busio(
    LibraryContext& context, std::vector<std::filesystem::path> folders,
    const std::vector<std::string>& includes);

// Copies a library without BusIO sources and headers; links are skipped.
std::error_code copy_library_tree_without_busio(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

bool is_busio_source_file(const std::filesystem::path& path);
// Whether the name is one of a BusIO header's or source's, whatever the file is.
bool has_busio_file_name(const std::filesystem::path& path);
bool is_busio_named_folder(const std::filesystem::path& folder);
bool is_busio_device_named_folder(const std::filesystem::path& folder);
// The include's final "/"-separated part, trimmed, letter case kept.
std::string header_basename_key(std::string_view include);

}  // namespace zarn::engine::libraries
