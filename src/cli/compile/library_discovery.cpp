/*
 * Finds the libraries a sketch needs and the sources to build from them. Roots are scanned into a
 * list of libraries, from which a header name picks one by rank. Header names come either from a
 * compiler's error output or from the include lines of a source, and the line markers of
 * preprocessed text tell which folders were really entered. Much of this depends on order: scans
 * and source lists are sorted so that equal input gives equal choices.
 */
#include "cli/compile/library_discovery.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "cli/sketch/line_marker.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/library_metadata.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::cli::compile {

namespace libfs = engine::libraries;

namespace {

constexpr std::array<std::string_view, 5> k_source_extensions = {".c", ".cpp", ".cc", ".cxx", ".S"};
constexpr std::size_t k_source_tree_depth = 32;
constexpr std::string_view k_missing_file_suffix = ": No such file or directory";
constexpr std::string_view k_fatal_error_marker = "fatal error: ";

// A flat folder gives only the files directly in it; the larger depth bounds the descent into a
// recursive one.
std::size_t source_tree_depth(bool recursive) {
    return recursive ? k_source_tree_depth : 1;
}

// The comparison respects case, so main.S is a source and main.s is not.
bool is_source_file(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    return std::find(k_source_extensions.begin(), k_source_extensions.end(), extension) !=
           k_source_extensions.end();
}

// The two named markers are tried first, as they settle most cases without listing the folder.
// Failing those, one header directly inside is enough, while a folder with only .cpp files is not
// a library.
bool looks_like_library(const std::filesystem::path& folder) {
    if (platform::fs::disk::is_file(folder / "library.properties") ||
        platform::fs::disk::is_folder(folder / "src")) {
        return true;
    }
    for (const auto& entry : libfs::list_directory(folder)) {
        const std::string extension = entry.extension().string();
        if ((extension == ".h" || extension == ".hpp") && platform::fs::disk::is_file(entry)) {
            return true;
        }
    }
    return false;
}

// Gives 2 for a library that names the architecture, 1 for one that fits any, and 0 for one that
// names only others. A 0 lowers the library in the choice but does not exclude it.
int architecture_rank(const Library& library, std::string_view architecture) {
    if (library.architectures.empty() || library.architectures.contains("*")) {
        return 1;
    }
    return library.architectures.contains(text::to_ascii_lowercase(text::trim_white_space(architecture)))
               ? 2
               : 0;
}

// For Servo.h the wanted stem is "servo": a folder or library name equal to it ignoring case gives
// 2, a folder such as Servo-master gives 1, and anything else 0. A header without a dot is used
// whole, since `rfind` then gives npos.
int name_rank(const Library& library, std::string_view header) {
    std::string_view stem = header.substr(0, header.rfind('.'));
    const std::string wanted = text::to_ascii_lowercase(stem);
    if (text::to_ascii_lowercase(library.dir_name) == wanted ||
        text::to_ascii_lowercase(library.name) == wanted) {
        return 2;
    }
    if (text::to_ascii_lowercase(library.dir_name).starts_with(wanted)) {
        return 1;
    }
    return 0;
}

}  // namespace

Library read_library(const std::filesystem::path& folder, LibraryLocation location) {
    Library library;
    library.folder = folder;
    library.dir_name = libfs::lossy_file_name(folder);
    // The folder's name stands in until a properties file gives a name that is not blank, so a
    // library has a name even without that file.
    library.name = library.dir_name;
    library.location = location;
    // Both the properties file and the src folder are needed for the recursive layout. A folder
    // with src alone passes `looks_like_library` but is still read as flat.
    library.layout = platform::fs::disk::is_file(folder / "library.properties") &&
                             platform::fs::disk::is_folder(folder / "src")
                         ? LibraryLayout::recursive
                         : LibraryLayout::flat;
    if (const auto text = libfs::read_file_bounded(folder / "library.properties")) {
        for (const auto& [key, value] : engine::platform_config::parse_properties_lines(*text)) {
            const std::string trimmed(text::trim_white_space(value));
            if (key == "name" && !trimmed.empty()) {
                library.name = trimmed;
            } else if (key == "version") {
                library.version = trimmed;
            } else if (key == "architectures") {
                engine::libraries::add_architecture_tokens(library.architectures, trimmed);
            }
        }
    }
    return library;
}

std::vector<Library> scan_libraries(const std::vector<LibraryRoot>& roots) {
    std::vector<Library> libraries;
    for (const LibraryRoot& root : roots) {
        if (root.single) {
            // A root given as a single library only has to exist; it is not tested for looking
            // like one.
            if (platform::fs::disk::is_folder(root.folder)) {
                libraries.push_back(read_library(root.folder, root.location));
            }
            continue;
        }
        std::vector<std::filesystem::path> folders = libfs::list_directory(root.folder);
        // A directory listing has no order to rely on. Sorting fixes the order within a root, on
        // which ties in `pick_library_for_header` depend.
        std::sort(folders.begin(), folders.end());
        for (const auto& folder : folders) {
            if (!libfs::lossy_file_name(folder).starts_with('.') && platform::fs::disk::is_folder(folder) &&
                looks_like_library(folder)) {
                libraries.push_back(read_library(folder, root.location));
            }
        }
    }
    return libraries;
}

// The result is an index into `libraries`, so it holds only while that list keeps its order. It is
// empty when no library has the header in its source folder.
std::optional<std::size_t> pick_library_for_header(const std::vector<Library>& libraries,
                                                   std::string_view header, std::string_view architecture,
                                                   platform::fs::FirstLooks& looks) {
    std::optional<std::size_t> best;
    std::tuple<bool, int, int, int> best_rank{};
    for (std::size_t index = 0; index < libraries.size(); ++index) {
        const Library& library = libraries[index];
        if (!looks.is_file(library.source_folder() / std::string(header))) {
            continue;
        }
        // A folder the caller named is the library it means for every header it provides.
        const std::tuple<bool, int, int, int> rank{library.location == LibraryLocation::unmanaged,
                                                   architecture_rank(library, architecture),
                                                   name_rank(library, header), static_cast<int>(library.location)};
        // Ties keep the earlier library: roots are scanned in a fixed order.
        if (!best || rank > best_rank) {
            best = index;
            best_rank = rank;
        }
    }
    return best;
}

// From "a.ino:1:10: fatal error: Servo.h: No such file or directory" this returns "Servo.h". The
// match is on the English wording, so a translated message gives nothing.
std::optional<std::string> missing_header_in_output(std::string_view output) {
    std::size_t position = 0;
    while ((position = output.find(k_fatal_error_marker, position)) != std::string_view::npos) {
        position += k_fatal_error_marker.size();
        std::size_t line_end = output.find('\n', position);
        if (line_end == std::string_view::npos) {
            line_end = output.size();
        }
        std::string_view line = output.substr(position, line_end - position);
        // Output with CRLF line ends would otherwise hide the suffix from the test below.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Other fatal errors do not end the search; it goes on from behind the marker just found.
        if (line.ends_with(k_missing_file_suffix)) {
            line.remove_suffix(k_missing_file_suffix.size());
            if (!line.empty()) {
                return std::string(line);
            }
        }
    }
    return std::nullopt;
}

// A plain reading of lines that evaluates no conditions: an include under a false #if is listed as
// well. Names come in order of first appearance, without duplicates.
std::vector<std::string> included_headers(std::string_view source) {
    std::vector<std::string> headers;
    for (std::string_view line : text::split_lines(source)) {
        line = text::trim_white_space(line);
        if (!line.starts_with('#')) {
            continue;
        }
        line = text::trim_white_space(line.substr(1));
        if (!line.starts_with("include")) {
            continue;
        }
        line = text::trim_white_space(line.substr(std::string_view("include").size()));
        // An include of a macro has neither delimiter and is skipped. So is #include_next, because
        // "_next" is what remains after the keyword.
        const char close = line.starts_with('<') ? '>' : line.starts_with('"') ? '"' : '\0';
        const std::size_t end = close == '\0' ? std::string_view::npos : line.find(close, 1);
        // An end of 1 means an empty name, as in <>. In <Servo.h> the closing mark is at 8, so the
        // seven characters from 1 are taken.
        if (end == std::string_view::npos || end == 1) {
            continue;
        }
        std::string header(line.substr(1, end - 1));
        if (std::find(headers.begin(), headers.end(), header) == headers.end()) {
            headers.push_back(std::move(header));
        }
    }
    return headers;
}

// Each folder is reported once, with the first file seen in it, and the results follow the order
// of entry rather than that of `folders`.
std::vector<EnteredFolder> entered_folders(std::string_view preprocessed,
                                           const std::vector<std::string>& folders) {
    std::vector<EnteredFolder> entered;
    for (const std::string_view line : text::split_lines(preprocessed)) {
        const auto marker = sketch::parse_line_marker(line);
        if (!marker) {
            continue;
        }
        const std::string_view file = marker->file;
        for (std::size_t index = 0; index < folders.size(); ++index) {
            const std::string& folder = folders[index];
            // The slash test keeps /l/Servo from matching /l/Servo2/a.h. The size test comes first
            // so that the index is in range and some file name remains. Folders must be given
            // without a trailing slash.
            if (file.size() > folder.size() + 1 && file.starts_with(folder) && file[folder.size()] == '/' &&
                std::none_of(entered.begin(), entered.end(),
                             [index](const EnteredFolder& known) { return known.folder == index; })) {
                entered.push_back({index, std::string(file.substr(folder.size() + 1))});
            }
        }
    }
    return entered;
}

// Hidden folders are looked for only below the root, so a root that itself lies under a dot folder
// still yields its sources. For .git/a.c the answer is false, but a file .a.c directly in the root
// passes, as only its folders are examined.
bool is_tree_source(const platform::fs::EntryIdentity& entry, std::string_view root, bool recursive) {
    if (entry.level == 0 || entry.level > source_tree_depth(recursive) ||
        entry.kind != platform::fs::WalkKind::file || !is_source_file(entry.path)) {
        return false;
    }
    const std::filesystem::path folder = std::filesystem::path(entry.relative_to(root)).parent_path();
    return std::ranges::none_of(
        folder, [](const std::filesystem::path& name) { return name.native().starts_with('.'); });
}

std::vector<std::filesystem::path> source_files_in(const std::filesystem::path& folder, bool recursive) {
    std::vector<std::filesystem::path> files;
    // The walk enters only what may hold a source: the rule itself is `is_tree_source`.
    platform::fs::walk_tree(
        folder, libfs::library_walk_rules(source_tree_depth(recursive), libfs::DotFolders::skip),
        [&](const platform::fs::EntryIdentity& entry) {
            if (is_tree_source(entry, folder.native(), recursive)) {
                files.emplace_back(entry.path);
            }
            return libfs::library_walk_step(entry);
        });
    // Puts the files in path order, so that the list does not depend on the order of the walk.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::filesystem::path> library_source_files(const Library& library) {
    if (library.layout == LibraryLayout::recursive) {
        return source_files_in(library.folder / "src", true);
    }
    // In the flat layout the folder's own files come first and the whole utility tree follows.
    // Each part is sorted by itself; the joined list is not.
    std::vector<std::filesystem::path> files = source_files_in(library.folder, false);
    for (auto& file : source_files_in(library.folder / "utility", true)) {
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace zarn::cli::compile
