#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

// The folder of a fast build's library entries, each handed to the Arduino CLI with "--library" in place
// of its library folder: one linked entry per library, or, for a package described only by library.json,
// a small folder with a generated library.properties and a link to its sources. Entries persist and are
// only repaired.
namespace zarn::engine::build_services {

inline constexpr std::string_view k_shim_library_folder_name = "zarn_shim_libs";

struct ShimLibraryFolder {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> entries;  // one per library, in build order
    bool changed = false;                        // an entry was removed, created or rebuilt
};

// Builds or repairs "zarn_shim_libs" in the sketch folder for `libraries` (in build order). The
// first failure ends the call with its message; callers then pass the folders one by one.
Result<ShimLibraryFolder> prepare_compat_library_shims(const std::vector<std::filesystem::path>& libraries,
                                                       const std::filesystem::path& sketch_folder);

// Appends "--library <folder>" for each folder. A folder the caller names is the library the CLI
// builds for every header it provides, before any folder of another root named after the header, and
// the only entry of the shim folder it sees: entries left by other builds stay out.
void push_library_arguments(std::vector<std::string>& arguments,
                            const std::vector<std::filesystem::path>& folders);

// The entry name of a library folder: its name with blanks as "_", "_", then the hex digest of its
// path key.
std::string shim_entry_name(const std::filesystem::path& library);

// Removes a file, an empty folder, a link (never its target) or a whole tree (links inside it are
// removed, not followed). Nothing there is success.
std::error_code remove_path_entry(const std::filesystem::path& path);

}  // namespace zarn::engine::build_services
