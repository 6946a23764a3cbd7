#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/first_looks.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::cli::compile {

// Where a library was found; later kinds win over earlier ones for the same header. `unmanaged`: a
// folder the caller named (--library).
enum class LibraryLocation { platform, user, other, unmanaged };

enum class LibraryLayout { flat, recursive };  // flat: root and "utility"; recursive: everything in "src"

struct Library {
    std::filesystem::path folder;
    std::string dir_name;                 // the folder's name: its objects go to "libraries/<dir_name>"
    std::string name;                     // library.properties "name", else the folder's name
    std::string version;                  // library.properties "version", may be empty
    std::set<std::string> architectures;  // empty or "*": every architecture
    LibraryLocation location = LibraryLocation::platform;
    LibraryLayout layout = LibraryLayout::flat;

    std::filesystem::path source_folder() const {
        return layout == LibraryLayout::recursive ? folder / "src" : folder;
    }
};

// A folder that holds libraries, or (`single`) a folder that is one.
struct LibraryRoot {
    std::filesystem::path folder;
    LibraryLocation location;
    bool single = false;
};

// Reads the libraries of every root, in root order; folders that cannot be read contribute nothing.
std::vector<Library> scan_libraries(const std::vector<LibraryRoot>& roots);

// Reads one library folder.
Library read_library(const std::filesystem::path& folder, LibraryLocation location);

// The library that provides `header` at its source folder's top, chosen as the CLI does: a folder the
// caller named (`unmanaged`), then a library for this architecture, then one named after the header,
// then the nearer location; none when no library has the header. Each library's folder is looked at
// through `looks`: a build asks for the same header from several sources.
std::optional<std::size_t> pick_library_for_header(const std::vector<Library>& libraries,
                                                   std::string_view header, std::string_view architecture,
                                                   platform::fs::FirstLooks& looks);

// The header of a "fatal error: <header>: No such file or directory" in the compiler's output.
std::optional<std::string> missing_header_in_output(std::string_view output);

// The headers the #include lines of a source name, in order, each once.
std::vector<std::string> included_headers(std::string_view source);

// A folder the preprocessed text enters: its position in the list asked about and the file, relative
// to the folder, through which the text first enters it.
struct EnteredFolder {
    std::size_t folder = 0;
    std::string first_file;

    friend bool operator==(const EnteredFolder&, const EnteredFolder&) = default;
};

// The folders of `folders` that the line markers of a preprocessor's output enter, in the order of
// their first entry.
std::vector<EnteredFolder> entered_folders(std::string_view preprocessed,
                                           const std::vector<std::string>& folders);

// Whether a file a walk of the tree at `root` found is one of the tree's compilable files: a C, C++ or
// assembler file (a link to one too) in no folder below the root whose name begins with a dot, at most
// 32 levels down when `recursive`, else among the root's own entries. A walk may enter more than the
// source tree (the core's key walks every file): this rule picks the sources of any walk.
bool is_tree_source(const platform::fs::EntryIdentity& entry, std::string_view root, bool recursive);

// The compilable files of a source tree (`is_tree_source`), sorted.
std::vector<std::filesystem::path> source_files_in(const std::filesystem::path& folder, bool recursive);

// The library's compilable files with the folders their objects go to (relative to the library's
// build folder), in a fixed order.
std::vector<std::filesystem::path> library_source_files(const Library& library);

}  // namespace zarn::cli::compile
