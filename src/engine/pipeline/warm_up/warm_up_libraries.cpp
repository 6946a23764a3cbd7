/*
 * Finds the libraries a warm-up compile needs by following include names from library to library.
 * The names still wanted are matched against the headers of the folders beside the toolchain root;
 * a match selects the folder, and the includes read from its own headers join the wanted names.
 * Matching is plain string equality, so both sides must be in the same normalised form. Nothing is
 * kept between calls: the disk is read again each time.
 */
#include "engine/pipeline/warm_up/warm_up_libraries.hpp"

#include <algorithm>

#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/build_services/library_root_probes.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "engine/libraries/include_directives.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/path_keys.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::pipeline::warm_up {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_header_include_levels = 8;

// Source files do not count, so an include that stands only in a library's .cpp file pulls in no
// further library.
bool is_header_name(const fs::path& file) {
    const std::optional<std::string> extension = libraries::lower_extension(file);
    return extension &&
           (*extension == "h" || *extension == "hh" || *extension == "hpp" || *extension == "hxx");
}

}  // namespace

std::set<std::string> sketch_include_names(std::string_view sketch) {
    return build_services::preprocessor_dependency_probe(sketch).headers;
}

std::vector<fs::path> warmup_library_search_folders(const fs::path& toolchain_root,
                                                    const fqbn::BoardTarget& board) {
    const fs::path base = toolchain_root.parent_path();
    // Board options are not part of the key. With the root /z/root,
    // arduino:avr:uno:cpu=atmega328old gives arduino_avr_uno, so the search starts in
    // /z/board-package-libraries/arduino_avr_uno, just as it does for arduino:avr:uno.
    const std::string key = libraries::base_fqbn_key(board);
    return {base / "board-package-libraries" / key, base / "libraries" / key,
            base / "libraries" / text::to_ascii_lowercase(board.architecture()), base / "libraries"};
}

void collect_tree_header_includes(const fs::path& folder, std::set<std::string>& names) {
    const auto root = build_services::canonicalize_real_dir_utf8(folder);
    if (!root) {
        return;
    }
    std::vector<fs::path> files;
    build_services::collect_files_within_root(*root, *root, k_header_include_levels,
                                              build_services::DotFolders::enter, files);
    for (const fs::path& file : files) {
        if (!is_header_name(file)) {
            continue;
        }
        const auto text = libraries::read_file_bounded(file);
        // An unreadable header adds no names; the remaining headers are still scanned.
        if (!text) {
            continue;
        }
        for (const std::string& include : libraries::scan_include_directives(*text)) {
            if (std::string name = build_services::normalize_include_name(include); !name.empty()) {
                names.insert(std::move(name));
            }
        }
    }
}

std::vector<fs::path> select_warmup_libraries(const fs::path& toolchain_root, const fqbn::BoardTarget& board,
                                              const std::set<std::string>& include_names) {
    std::vector<fs::path> selected;
    // "/" is its own parent and a bare relative name such as "root" has no parent, so neither has
    // a folder beside it to search.
    if (include_names.empty() || !toolchain_root.has_parent_path() ||
        toolchain_root.parent_path() == toolchain_root) {
        return selected;
    }
    const std::vector<fs::path> search_folders = warmup_library_search_folders(toolchain_root, board);
    std::set<std::string> pending = include_names;
    std::set<std::string> provided;
    std::set<std::string> selected_keys;
    // Example: alpha.h selects Alpha, whose header adds beta.h; Beta follows in name order and is
    // taken in the same pass, adding gamma/gamma.h and nowhere.h. Gamma lies in a search folder
    // already passed, so the second pass takes it. The third finds no provider for nowhere.h and
    // ends the loop.
    while (!pending.empty()) {
        std::set<std::string> satisfied;
        bool progress = false;
        for (const fs::path& search_folder : search_folders) {
            if (pending.empty()) {
                break;
            }
            if (!platform::fs::disk::is_folder(search_folder)) {
                continue;
            }
            // In name order: of two libraries providing a header, the same one is picked every time.
            const std::vector<platform::fs::EntryIdentity> listed = platform::fs::walk_tree(
                search_folder, libraries::library_walk_rules(1, libraries::DotFolders::walk));
            for (auto walked = listed.begin() + 1; walked != listed.end(); ++walked) {
                const fs::path entry = walked->path;
                if (walked->kind != platform::fs::WalkKind::folder) {
                    continue;
                }
                const std::set<std::string> headers = build_services::classify_library_root_layout(entry);
                std::vector<std::string> matched;
                // Both ranges must be sorted alike, which std::set ensures. The result is a copy,
                // so pending may grow below.
                std::ranges::set_intersection(pending, headers, std::back_inserter(matched));
                if (matched.empty()) {
                    continue;
                }
                // A selected library can match again in a later pass through another of its
                // headers. It is not listed twice and is no progress, yet its matched names are
                // still settled. Since a further pass needs a new folder, libraries that include
                // each other cannot keep the loop running.
                if (selected_keys.insert(path_text::to_forward_slash_path(entry)).second) {
                    selected.push_back(entry);
                    std::set<std::string> includes;
                    collect_tree_header_includes(entry, includes);
                    for (const std::string& include : includes) {
                        if (!provided.contains(include)) {
                            pending.insert(include);
                        }
                    }
                    progress = true;
                }
                satisfied.insert(matched.begin(), matched.end());
            }
        }
        if (!progress) {
            break;
        }
        // Names leave pending only after the whole pass, so that a second provider in a later
        // search folder still matches.
        for (const std::string& name : satisfied) {
            pending.erase(name);
            provided.insert(name);
        }
    }
    return selected;
}

}  // namespace zarn::engine::pipeline::warm_up
