#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "cli/lib_commands/library_index.hpp"

namespace zarn::cli::lib_commands {

enum class LibraryLayout { flat, recursive };

// A library folder of the user's sketchbook.
struct InstalledLibrary {
    std::string name;  // library.properties "name", else the folder's name
    std::string version;
    std::filesystem::path install_dir;
    bool has_properties = false;
    LibraryLayout layout = LibraryLayout::flat;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<std::string> provides_includes;

    // A property value, trimmed; empty when missing.
    std::string property(std::string_view key) const;
};

// The folder name a library gets in the sketchbook: every character other than ASCII letters,
// digits, ".", "-" and "_" becomes "_" ("Adafruit GFX Library" gives "Adafruit_GFX_Library").
// A name that would give a hidden or empty folder name is refused.
Result<std::string> library_folder_name(std::string_view name);

// Reads one library folder; none when it is not a folder.
std::optional<InstalledLibrary> read_installed_library(const std::filesystem::path& folder);

// The libraries below the sketchbook's "libraries" folder, by name; hidden folders are skipped.
std::vector<InstalledLibrary> scan_user_libraries(const std::filesystem::path& libraries_folder);

// The installed library of that name, or the one in the folder that name would be installed into.
const InstalledLibrary* find_installed(std::span<const InstalledLibrary> libraries, std::string_view name);

// "name@version", or the name alone for a library without a version.
std::string library_reference(const InstalledLibrary& library);

// The index's newest release when it is newer than the installed version; none without an index.
const LibraryRelease* newer_release(const InstalledLibrary& library, const LibraryIndex* index);

// The document of "lib list --format json"; `index`, when known, adds the newer release.
json::Value list_document(std::span<const InstalledLibrary> libraries, const LibraryIndex* index);

// The table of "lib list".
std::string list_text(std::span<const InstalledLibrary> libraries, const LibraryIndex* index);

}  // namespace zarn::cli::lib_commands
