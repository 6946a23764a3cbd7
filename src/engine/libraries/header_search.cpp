/*
 * Turns the text a preprocessor prints with -v into ordered search folders and looks headers up in
 * them. One reader walks the text line by line and serves both compiler_search, which insists on
 * whole lists, and search_output_paths, which takes the paths even when the lists are broken. The
 * resulting CompilerSearch can be extended by with_folders_added and is read by find_header. Its
 * first_compiler_folder splits the angled list into the build's part and the compiler's, so it has
 * to move with each insertion.
 */
#include "engine/libraries/header_search.hpp"

#include <algorithm>
#include <array>

#include "base/text/split.hpp"
#include "engine/libraries/library_fs.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::libraries {

namespace {

// These are compared with whole lines, so a marker with other text around it does not count as
// one.
constexpr std::string_view k_quoted_list = "#include \"...\" search starts here:";
constexpr std::string_view k_angled_list = "#include <...> search starts here:";
constexpr std::string_view k_list_end = "End of search list.";

// A listed folder as the preprocessor looks in it: taken as written, without the trailing separators it
// drops.
std::filesystem::path folder_path(std::string_view listed, const std::filesystem::path& working_folder) {
    // An absolute folder replaces working_folder here, since joining with an absolute path drops
    // the left side.
    std::filesystem::path folder = working_folder / std::filesystem::path(listed);
    // A path that ends in a separator has no filename, and its parent is the same path without it:
    // /a/b/ becomes /a/b. The second condition stops at the root, whose parent is itself and would
    // loop forever.
    while (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    return folder;
}

// What one line of a preprocessor's -v output names: a folder of one of its search lists, or another
// path (the specs it read, a program it ran, a folder it left out).
enum class Mention { quoted_folder, angled_folder, other };

// The path is a view and owns no text, so a VerboseLine must not outlive the output it was cut
// from.
struct VerboseLine {
    Mention mention;
    std::string_view path;
};

// The paths a -v output names, line by line, and whether its search lists are whole: the quoted list,
// then the angled one, each line of them a folder, then their end.
struct VerboseOutput {
    std::vector<VerboseLine> lines;
    bool lists_whole = false;
};

// A small state machine: the markers move it from before through quoted and angled to after, and
// anything out of order moves it to broken, which it never leaves. Paths are still collected in
// every state, so callers that need the lists must check lists_whole.
VerboseOutput read_verbose_output(std::string_view output) {
    constexpr std::string_view k_specs = "Reading specs from ";
    constexpr std::array<std::string_view, 2> k_left_out{"ignoring nonexistent directory \"",
                                                         "ignoring duplicate directory \""};
    enum class Place { before, quoted, angled, after, broken };
    struct Marker {
        std::string_view line;
        Place from;
        Place to;
    };
    constexpr std::array<Marker, 3> k_markers{{{k_quoted_list, Place::before, Place::quoted},
                                               {k_angled_list, Place::quoted, Place::angled},
                                               {k_list_end, Place::angled, Place::after}}};
    VerboseOutput read;
    Place place = Place::before;
    for (std::string_view line : text::split_lines(output)) {
        // Output with CRLF line ends keeps its \r here; left in place, no marker would match and
        // folder names would end in it.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const bool listing = place == Place::quoted || place == Place::angled;
        // The lists stand once closed: a marker after them, as after a broken one, names nothing.
        if (const auto marker = std::ranges::find(k_markers, line, &Marker::line);
            marker != k_markers.end()) {
            if (place != Place::after && place != Place::broken) {
                // A marker counts only from the state it expects: the angled one met while still
                // in before gives broken.
                place = place == marker->from ? marker->to : Place::broken;
            }
            continue;
        }
        // This must come before the program check below. Inside a list the whole rest of the line
        // is the folder, spaces included, while a program line is cut at its first space.
        if (listing && line.starts_with(' ')) {
            read.lines.push_back(
                {place == Place::quoted ? Mention::quoted_folder : Mention::angled_folder, line.substr(1)});
            continue;
        }
        // A line without the leading space breaks an open list, but is still read below, as it may
        // name a path itself.
        if (listing) {
            place = Place::broken;
        }
        // For " /usr/bin/as -o sketch.o" the space is found at 12, so 11 characters are taken:
        // /usr/bin/as. With no arguments find gives npos, and substr stops at the end of the line.
        if (line.starts_with(" /")) {
            // A program the driver ran, followed by its arguments.
            read.lines.push_back({Mention::other, line.substr(1, line.find(' ', 1) - 1)});
        } else if (line.starts_with(k_specs)) {
            read.lines.push_back({Mention::other, line.substr(k_specs.size())});
        } else {
            for (const std::string_view left_out : k_left_out) {
                if (line.starts_with(left_out) && line.ends_with('"')) {
                    read.lines.push_back(
                        {Mention::other, line.substr(left_out.size(), line.size() - left_out.size() - 1)});
                }
            }
        }
    }
    read.lists_whole = place == Place::after;
    return read;
}

// Reads the lists of a preprocessor's -v output into `search`.
bool read_search_list(std::string_view output, const std::filesystem::path& working_folder,
                      SearchFolders& search) {
    // `search` is filled even when the result is false, so the caller has to discard it then.
    const VerboseOutput read = read_verbose_output(output);
    for (const VerboseLine& line : read.lines) {
        if (line.mention == Mention::quoted_folder || line.mention == Mention::angled_folder) {
            (line.mention == Mention::quoted_folder ? search.quoted : search.angled)
                .push_back(folder_path(line.path, working_folder));
        }
    }
    return read.lists_whole;
}

}  // namespace

std::optional<CompilerSearch> compiler_search(std::string_view output,
                                              const std::vector<std::string>& build_folders,
                                              const std::filesystem::path& working_folder) {
    CompilerSearch search;
    if (!read_search_list(output, working_folder, search.folders)) {
        return std::nullopt;
    }
    const std::vector<std::filesystem::path>& angled = search.folders.angled;
    std::vector<std::filesystem::path> listed_before;
    for (const std::string& listed : build_folders) {
        std::filesystem::path folder = folder_path(listed, working_folder);
        // The disk is asked now, not when the preprocessor ran, so a build folder made or removed
        // in between changes the answer.
        if (!platform::fs::disk::is_folder(folder) ||
            std::ranges::find(listed_before, folder) != listed_before.end()) {
            continue;
        }
        // Starting after the last match enforces the order. With core, library, /tool/include
        // listed, core then library moves the start to 1 and then 2; library then core looks for
        // core from 2 on and fails. Listed folders between two matches are passed over and count
        // as the build's part.
        const auto at = std::find(angled.begin() + static_cast<std::ptrdiff_t>(search.first_compiler_folder),
                                  angled.end(), folder);
        if (at == angled.end()) {
            return std::nullopt;
        }
        search.first_compiler_folder = static_cast<std::size_t>(at - angled.begin()) + 1;
        listed_before.push_back(std::move(folder));
    }
    return search;
}

std::optional<std::vector<std::string>> search_output_paths(std::string_view output) {
    std::vector<std::string> paths;
    for (const VerboseLine& line : read_verbose_output(output).lines) {
        // A list line holding one space, for example, gives an empty path, which names nothing.
        if (line.path.empty()) {
            continue;
        }
        // One relative path voids the whole answer instead of being left out, so a caller never
        // gets an incomplete set.
        if (!line.path.starts_with('/')) {
            return std::nullopt;
        }
        paths.emplace_back(line.path);
    }
    return paths;
}

std::optional<CompilerSearch> with_folders_added(CompilerSearch search, const std::vector<std::string>& added,
                                                 const std::filesystem::path& working_folder,
                                                 platform::fs::FirstLooks& looks) {
    std::vector<std::filesystem::path>& angled = search.folders.angled;
    for (const std::string& listed : added) {
        std::filesystem::path folder = folder_path(listed, working_folder);
        if (!looks.is_folder(folder)) {
            continue;
        }
        // Folders inserted by earlier rounds are in `angled` by now, so a folder that `added`
        // names twice also ends in none.
        if (std::ranges::find(angled, folder) != angled.end() ||
            std::ranges::find(search.folders.quoted, folder) != search.folders.quoted.end()) {
            return std::nullopt;
        }
        // The increment after each insertion keeps the added folders in their given order and the
        // compiler's folders behind them: with the index at 1, the first goes to position 1 and
        // the next to 2.
        angled.insert(angled.begin() + static_cast<std::ptrdiff_t>(search.first_compiler_folder++),
                      std::move(folder));
    }
    return search;
}

std::optional<FoundHeader> find_header(const CompilerSearch& search, const IncludeDirective& include,
                                       const std::filesystem::path& beside, platform::fs::FirstLooks& looks) {
    const std::filesystem::path name(include.name);
    // An absolute name is looked at only where it points; no search folder takes part, so no
    // position is reported.
    if (name.is_absolute()) {
        return looks.is_file(name) ? std::optional(FoundHeader{name, std::nullopt}) : std::nullopt;
    }
    if (include.quoted) {
        if (looks.is_file(beside / name)) {
            return FoundHeader{beside / name, std::nullopt};
        }
        for (const std::filesystem::path& folder : search.folders.quoted) {
            if (looks.is_file(folder / name)) {
                return FoundHeader{folder / name, std::nullopt};
            }
        }
    }
    const std::vector<std::filesystem::path>& angled = search.folders.angled;
    // Quoted names not found above end up here too. The index counts over the build's and the
    // compiler's folders alike, so it can be compared with first_compiler_folder.
    for (std::size_t index = 0; index < angled.size(); ++index) {
        if (std::filesystem::path file = angled[index] / name; looks.is_file(file)) {
            return FoundHeader{std::move(file), index};
        }
    }
    return std::nullopt;
}

}  // namespace zarn::engine::libraries
