/*
 * Finds libraries for headers that the sketch includes but nothing has provided so far. One entry
 * point walks the data folders of the board and architecture, matches header files by name and
 * climbs from each match to its library folder. The other reads the user's sketchbook libraries
 * into records, picks one per header, adds what the picked ones depend on and prepares the folders
 * to compile. Both ask the shared context for a library's files and pass over libraries that have
 * none.
 */
#include "engine/libraries/unresolved_headers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/path_text/path_text.hpp"
#include "base/runtime/parallel_tasks.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/candidates.hpp"
#include "engine/libraries/include_directives.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/path_keys.hpp"
#include "engine/libraries/search_roots.hpp"
#include "engine/libraries/selection.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

// Depth limit of the walk below each fallback root.
constexpr std::size_t k_fallback_levels = 6;
// Upper bound of `component_count`, so that subtracting a count from it in the ranking cannot wrap
// below zero.
constexpr std::size_t k_max_components = 65535;

bool is_fallback_header(const stdfs::path& entry) {
    static constexpr std::array k_extensions = {"h", "hh", "hpp", "hxx"};
    const std::optional<std::string> extension = lower_extension(entry);
    return platform::fs::disk::is_file(entry) && extension &&
           std::find(k_extensions.begin(), k_extensions.end(), *extension) != k_extensions.end();
}

// A key with a slash must end the file's path, while a key without one must equal the whole file
// name. "sub/a.h" thus fits "/root/Lib/sub/a.h", and "a.h" does not fit "data.h".
bool file_matches(const stdfs::path& file, const std::vector<std::vector<std::string>>& header_keys) {
    const std::string path = path_text::to_forward_slash_path(file);
    const std::string name = lossy_file_name(file);
    return std::any_of(header_keys.begin(), header_keys.end(), [&](const std::vector<std::string>& keys) {
        return std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            return key.find('/') != std::string::npos ? path.ends_with(key) : key == name;
        });
    });
}

// A name that is not valid UTF-8 does not count as a dot entry, even when it starts with a dot.
bool is_dot_entry(const stdfs::path& entry) {
    const std::string name = entry.filename().native();
    return name.starts_with('.') && text::is_valid_utf8(name);
}

// The library folder holding a header found below a fallback root; none for a file at the root.
std::optional<stdfs::path> climb_to_library(const stdfs::path& root, const stdfs::path& file) {
    stdfs::path folder = file.parent_path();
    while (true) {
        if (folder == root) {
            return std::nullopt;
        }
        // Tested before the description files: a header in root/Foo/src belongs to root/Foo, even
        // if "src" held a description of its own.
        if (file_name_is(folder, "lib") || file_name_is(folder, "src")) {
            return folder.parent_path();
        }
        // The nearest described folder wins, so a library nested in another one is returned
        // instead of the outer one.
        if (platform::fs::disk::exists(folder / "library.json") ||
            platform::fs::disk::exists(folder / "library.properties")) {
            return folder;
        }
        const stdfs::path parent = folder.parent_path();
        // Ends the climb at the top of the file system, in case `root` is never met on the way up.
        if (parent.empty() || parent == folder) {
            return std::nullopt;
        }
        if (parent == root) {
            return folder;
        }
        folder = parent;
    }
}

std::size_t component_count(const stdfs::path& folder) {
    return std::min(static_cast<std::size_t>(std::distance(folder.begin(), folder.end())), k_max_components);
}

// Turns the sketchbook folders into records, sorted by path key. That order is fixed for the same
// disk content, which makes the indices and the ties decided by them repeatable.
std::vector<LibraryCandidate> user_library_records(LibraryContext& context, const stdfs::path& toolchain_root,
                                                   const std::set<std::string>& passed_over) {
    std::vector<stdfs::path> roots = user_sketchbook_libraries_root(toolchain_root);
    std::sort(roots.begin(), roots.end(),
              [](const stdfs::path& a, const stdfs::path& b) { return path_key(a) < path_key(b); });
    std::vector<stdfs::path> folders;
    std::set<std::string> seen;
    for (const stdfs::path& root : roots) {
        // The libraries passed over leave first: a sketchbook of many holds mostly those.
        std::vector<std::pair<std::string, stdfs::path>> entries;
        for (stdfs::path& entry : list_directory(root)) {
            // Compared by the exact path text and not by path key, so the set must spell its paths
            // as the directory listing does.
            if (!passed_over.contains(entry.native())) {
                // `std::move` is only a cast here: the lower-case name is finished before the pair
                // takes the path out of `entry`.
                entries.emplace_back(text::to_ascii_lowercase(lossy_file_name(entry)), std::move(entry));
            }
        }
        std::ranges::stable_sort(entries, {}, &std::pair<std::string, stdfs::path>::first);
        for (auto& [name, entry] : entries) {
            // The folder test comes first, so plain files never enter `seen`. Of two roots leading
            // to the same library, the first in key order supplies the folder.
            if (platform::fs::disk::is_folder(entry) && seen.insert(path_key(entry)).second) {
                folders.push_back(std::move(entry));
            }
        }
    }
    // Each library is looked at on its own (a walk of its sources): side by side, as a user's sketchbook
    // may hold dozens the sketch never names.
    std::vector<LibraryCandidate> looked_at(folders.size());
    // Each task writes only its own slot of a vector that already has its full size, so the
    // results need no lock and keep the order of `folders`. The context's cache is asked from
    // several tasks at once and has to allow that.
    runtime::run_in_parallel(folders.size(), [&](std::size_t index) {
        looked_at[index] = {folders[index], context.library_header_files_cached(folders[index]),
                            read_library_metadata(folders[index]), k_general_priority};
        return true;
    });
    std::vector<LibraryCandidate> records;
    for (LibraryCandidate& record : looked_at) {
        // A folder without source files cannot provide a header, so it leaves before indices are
        // handed out.
        if (!record.source_files.empty()) {
            records.push_back(std::move(record));
        }
    }
    std::sort(records.begin(), records.end(), [](const LibraryCandidate& a, const LibraryCandidate& b) {
        return path_key(a.folder) < path_key(b.folder);
    });
    return records;
}

// The dependency provider with the highest version, then the fewest path components.
std::size_t best_dependency(const std::vector<std::size_t>& indices,
                            const std::vector<LibraryCandidate>& records) {
    // `indices` must not be empty. The name map meets this, as a name enters it only together with
    // an index.
    std::size_t best = indices.front();
    for (const std::size_t index : indices) {
        const auto rank = [&](std::size_t i) {
            // Pairs compare the version first. At equal versions the shorter path has the larger
            // second part: 3 components give 65532, 5 give 65530, so the first one wins.
            return std::pair{version_or_zero(records[i].metadata),
                             k_max_components - component_count(records[i].folder)};
        };
        // Strictly greater, so the earlier record stays on a full tie.
        if (rank(index) > rank(best)) {
            best = index;
        }
    }
    return best;
}

}  // namespace

// Returns library folders in the order found: the board's roots first, then the architecture's. A
// library reached through several headers or roots appears once.
std::vector<stdfs::path> resolve_fallback_library_roots(LibraryContext& context,
                                                        const std::vector<std::string>& headers,
                                                        std::string_view base_key,
                                                        std::string_view architecture) {
    if (headers.empty()) {
        return {};
    }
    std::vector<RootWithPriority> roots;
    std::set<std::string> seen_roots;
    push_library_root_unique(roots, seen_roots, context.data_root / "libraries" / base_key, k_board_priority);
    push_library_root_unique(roots, seen_roots, context.data_root / "board-package-libraries" / base_key,
                             k_board_priority);
    // A blank or unknown architecture names no folder of its own, and an empty one would make the
    // whole "libraries" folder a root.
    if (!text::trim_white_space(architecture).empty() && architecture != "unknown") {
        push_library_root_unique(roots, seen_roots, context.data_root / "libraries" / architecture,
                                 k_architecture_priority);
    }
    std::vector<std::vector<std::string>> header_keys;
    for (const std::string& header : headers) {
        header_keys.push_back(path_text::path_match_keys(header));
    }
    std::vector<stdfs::path> found;
    std::set<std::string> seen;
    for (const auto& [root, priority] : roots) {
        platform::fs::walk_tree(root, library_walk_rules(k_fallback_levels, DotFolders::skip),
                                [&](const platform::fs::EntryIdentity& entry) {
                                    const stdfs::path path = entry.path;
                                    // Every path through this callback returns the same walk step,
                                    // so a match never changes which folders are entered.
                                    if (is_real_folder_entry(entry) || is_dot_entry(path) ||
                                        !is_fallback_header(path) || !file_matches(path, header_keys)) {
                                        return library_walk_step(entry);
                                    }
                                    const std::optional<stdfs::path> library = climb_to_library(root, path);
                                    // `seen` is asked first, which spares a known library another
                                    // look at its files. A library without files is not remembered
                                    // as seen.
                                    if (library && !seen.contains(path_key(*library)) &&
                                        !context.library_header_files_cached(*library).empty()) {
                                        seen.insert(path_key(*library));
                                        found.push_back(*library);
                                    }
                                    return library_walk_step(entry);
                                });
    }
    return found;
}

// Works in three passes: pick a library for each header, extend the picks by their dependencies,
// then prepare the folders. Headers that no library provides end in `unplaced` and do not stop the
// others.
UserLibraryRoots collect_library_roots_for_compile(LibraryContext& context, const stdfs::path& toolchain_root,
                                                   const std::vector<std::string>& headers,
                                                   std::string_view architecture,
                                                   const std::set<std::string>& passed_over) {
    UserLibraryRoots result;
    if (headers.empty()) {
        return result;
    }
    const std::vector<LibraryCandidate> records = user_library_records(context, toolchain_root, passed_over);
    // Holds indices into `records`, which stays unchanged from here on.
    std::vector<std::size_t> chosen;
    for (const std::string& header : headers) {
        std::vector<std::size_t> competing;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (supports_architecture(records[i].metadata, architecture) &&
                provided_header_score(records[i], header) > 0) {
                competing.push_back(i);
            }
        }
        if (competing.empty()) {
            result.unplaced.push_back(header);
            continue;
        }
        const std::size_t best = pick_best_library_candidate(competing, records, header, architecture);
        // Two headers of one library must not add it twice.
        if (std::find(chosen.begin(), chosen.end(), best) == chosen.end()) {
            chosen.push_back(best);
        }
        const stdfs::path folder = prepare_library_shim(context.shims, records[best].folder, header);
        result.report.push_back(fmt::format("{} -> {}", header, display_text(folder)));
    }
    // One name may belong to several records, and one record may be listed under several names.
    // Records for other architectures stay out, so a dependency cannot bring them back in.
    std::map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (supports_architecture(records[i].metadata, architecture)) {
            for (const std::string& name : library_name_candidates(records[i].folder, records[i].metadata)) {
                by_name[name].push_back(i);
            }
        }
    }
    // Counts by index because `chosen` grows inside the loop, which could invalidate iterators.
    // Added libraries are visited in turn, so dependencies of dependencies follow. Cycles end, as
    // an index enters once: if A needs B and B needs A, the list grows from A to A, B and stops.
    for (std::size_t next = 0; next < chosen.size(); ++next) {
        const std::vector<std::string> dependencies = records[chosen[next]].metadata.dependencies;
        for (const std::string& dependency : dependencies) {
            const auto found = by_name.find(dependency);
            // A dependency the sketchbook does not hold is skipped and does not appear in
            // `unplaced`, which lists headers only.
            if (found == by_name.end()) {
                continue;
            }
            const std::size_t best = best_dependency(found->second, records);
            if (std::find(chosen.begin(), chosen.end(), best) == chosen.end()) {
                chosen.push_back(best);
            }
        }
    }
    std::vector<stdfs::path> folders;
    for (const std::size_t index : chosen) {
        folders.push_back(prepare_library_shim(context.shims, records[index].folder, std::nullopt));
    }
    // Merges picks that lead to the same folder. Together with the sorts below, this keeps the
    // order of the headers from showing in the order of the lists.
    result.folders = canonicalize_and_sort_paths(folders);
    std::sort(result.report.begin(), result.report.end());
    std::sort(result.unplaced.begin(), result.unplaced.end());
    return result;
}

}  // namespace zarn::engine::libraries
